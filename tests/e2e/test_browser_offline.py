"""The mirrored fixture site under tests/data/sites/modern, crawled with
ModernLinks and ExpandFailedLinks, opened from disk in headless Chromium:
every style sheet, import, image and object must load from the local copy,
no request may fail and none may leave the file system.

Chromium is driven through its DevTools protocol over a pipe
(--remote-debugging-pipe: NUL-separated JSON on descriptors 3 and 4), so no
port is opened. When the test runs as root it starts Chromium in a network
namespace of its own with only the loopback interface; otherwise every host
name is made unresolvable. The test is skipped only when Chromium is not
installed or does not start."""

import fcntl
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from test_modern_links import crawl

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01"
       b"\x08\x02\x00\x00\x00\x90wS\xde\x00\x00\x00\x0cIDATx\x9cc\xf8\xcf"
       b"\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00IEND"
       b"\xaeB`\x82")


def _high(fd):
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class Browser:
    """A headless Chromium with its DevTools protocol on a pipe."""

    def __init__(self, profile):
        # Kept above 4, so that placing them at 3 and 4 never overwrites one
        # with the other and always clears close-on-exec.
        to_browser_r, self._to_browser = (_high(fd) for fd in os.pipe())
        self._from_browser, from_browser_w = (_high(fd) for fd in os.pipe())

        def place_pipes():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        args = [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu",
                "--remote-debugging-pipe", "--user-data-dir=" + profile,
                "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--disable-default-apps", "--disable-extensions",
                "--host-resolver-rules=MAP * ~NOTFOUND",
                "about:blank"]
        if os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"):
            args = ["unshare", "--net", "--", "sh", "-c",
                    'ip link set lo up && exec "$@"', "chromium"] + args
        self.proc = subprocess.Popen(
            args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, close_fds=False,
            preexec_fn=place_pipes)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._messages = queue.Queue()
        self._next_id = 0
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self._from_browser, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                self._messages.put(None)
                return
            pending += chunk
            while b"\0" in pending:
                message, pending = pending.split(b"\0", 1)
                self._messages.put(json.loads(message))

    def call(self, method, params=None, session=None, timeout=20):
        self._next_id += 1
        ident = self._next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._messages.get(timeout=max(0.1, deadline - time.monotonic()))
            if reply is None:
                raise RuntimeError("Chromium closed its pipe")
            if reply.get("id") == ident:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_events(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                message = self._messages.get(timeout=0.1)
            except queue.Empty:
                continue
            if message is None:
                return
            self.events.append(message)

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)


@unittest.skipIf(CHROMIUM is None,
                 "chromium is not installed (scripts/deps.sh installs it)")
class BrowserOfflineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Every page element of the fixture gets its file; the failed
        # anchors stay failed.
        (cls.env, cls.srv, cls.status, cls.session, cls.top,
         cls.stored) = crawl(["ModernLinks true", "ExpandFailedLinks true"],
                             routes={"/img/missing.png": dict(
                                 body=PNG, content_type="image/png")})
        cls.profile = tempfile.mkdtemp(prefix="crawlmere-chromium-")
        try:
            cls.browser = Browser(cls.profile)
            cls.browser.call("Browser.getVersion")
        except Exception as error:
            cls.env.cleanup()
            shutil.rmtree(cls.profile, ignore_errors=True)
            raise unittest.SkipTest("chromium does not start: %s" % error)
        b = cls.browser
        target = b.call("Target.createTarget", {"url": "about:blank"})
        session = b.call("Target.attachToTarget", {
            "targetId": target["targetId"], "flatten": True})["sessionId"]
        b.call("Network.enable", session=session)
        b.call("Page.enable", session=session)
        # Twice the pixels, so that the 2x candidates are the ones chosen.
        b.call("Emulation.setDeviceMetricsOverride", {
            "width": 1000, "height": 800, "deviceScaleFactor": 2,
            "mobile": False}, session=session)
        page = "file://" + os.path.join(cls.top, "index.html")
        b.call("Page.navigate", {"url": page}, session=session)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not any(
                e.get("method") == "Page.loadEventFired" for e in b.events):
            b.wait_events(0.2)
        b.wait_events(1.0)  # images that style sheets name after the load
        cls.events = list(b.events)
        b.close()

    @classmethod
    def tearDownClass(cls):
        cls.env.cleanup()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def requests(self):
        return {e["params"]["requestId"]: e["params"]["request"]["url"]
                for e in self.events
                if e.get("method") == "Network.requestWillBeSent"}

    def test_page_loaded(self):
        self.assertTrue(any(e.get("method") == "Page.loadEventFired"
                            for e in self.events))

    def test_every_subresource_loads_from_the_copy(self):
        prefix = "file://" + self.top + "/"
        loaded = {url[len(prefix):] for url in self.requests().values()
                  if url.startswith(prefix)}
        for name in ("index.html", "css/main.css_v_2.css", "css/inline.css",
                     "css/deep/level1.css", "css/deep/level2.css",
                     "img/body.png", "img/div.png", "img/h1.png",
                     "img/p.png", "img/li.png", "img/em.png", "img/abs.png",
                     "img/a2x.png", "fig/figure.svg", "img/poster.png",
                     "img/missing.png"):
            self.assertIn(name, loaded)
        self.assertTrue({"img/wide.png", "img/narrow.png"} & loaded, loaded)
        for name in loaded:
            self.assertTrue(os.path.isfile(os.path.join(self.top, name)), name)

    def test_no_request_fails_or_leaves_the_disk(self):
        failed = [e["params"] for e in self.events
                  if e.get("method") == "Network.loadingFailed"]
        self.assertEqual(failed, [])
        outside = [url for url in self.requests().values()
                   if not url.startswith(("file://", "data:"))]
        self.assertEqual(outside, [])


if __name__ == "__main__":
    unittest.main()
