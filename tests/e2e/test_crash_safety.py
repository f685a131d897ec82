"""A crawl killed outright (SIGKILL) at chosen points and resumed each time
from its newest recovery point ends with the same mirror as a crawl that was
never stopped: no saved file is cut short, none is missing, and none is
left over. A killed run can leave the temporary file of the document it was
saving (write-only, so it cannot be opened as a document); the resumed run
fetches that document again and its save takes the file over. The kill
points fall in the middle of a large body being received and being saved,
right after a checkpoint was written, while pages are fetched and at
moments drawn from fixed seeds.

A page saved after the newest checkpoint is fetched again when the crawl
resumes; the pages that only it leads to are still reached.
"""

import glob
import os
import random
import re
import shutil
import threading
import time
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from hostile_server import HostileServer
from pty_run import PtySession

LAST_MODIFIED = "Mon, 01 Jan 2024 00:00:00 GMT"
GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!"
       b"\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
       b"\x00\x02\x02D\x01\x00;")
CHUNK = 65536


def big_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def page(path, links, filler=0):
    anchors = "".join(
        ('<img src="%s">\n' if l.endswith(".gif") else '<a href="%s">x</a>\n') % l
        for l in links)
    # Filler paragraphs link back to known pages, so scanning and saving
    # such a page takes a while.
    text = "<html><head><title>%s</title></head><body>\n%s%s</body></html>\n" % (
        path, anchors, '<p><a href="/a/">%s</a></p>\n' % ("w" * 60) * filler)
    return text.encode("latin-1")


# path: (links, seconds before the answer, number of filler paragraphs).
# /late/hub.html alone leads to /late/only*.html; the page before it is
# slow, so a checkpoint falls due just before the hub is fetched. The /c/
# chain keeps the crawl going after the rest is done.
PAGES = {
    "/": (["a/", "b/one.html", "big.bin", "img/top.gif", "long.html", "c/1.html"], 0, 0),
    "/a/": (["one.html", "two.html", "../img/a.gif"], 0.3, 0),
    "/a/one.html": (["../b/one.html", "three.html"], 0.3, 0),
    "/a/two.html": (["three.html", "../late/gate.html"], 0.3, 0),
    "/a/three.html": ([], 0, 0),
    "/b/one.html": (["two.html", "../img/b.gif"], 0.3, 0),
    "/b/two.html": (["deep/x.html"], 0.3, 0),
    "/b/deep/x.html": (["y.html"], 0.2, 0),
    "/b/deep/y.html": (["../../img/a.gif"], 0, 0),
    "/long.html": (["a/three.html", "b/deep/y.html"], 0, 12000),
    "/late/gate.html": (["hub.html"], 1.1, 0),
    "/late/hub.html": (["only.html"], 0, 0),
    "/late/only.html": (["only2.html"], 0.6, 0),
    "/late/only2.html": ([], 0, 0),
}
for _n in range(1, 7):
    PAGES["/c/%d.html" % _n] = (["%d.html" % (_n + 1)] if _n < 6 else [], 0.4, 0)
IMAGES = ["/img/top.gif", "/img/a.gif", "/img/b.gif"]
BIG = big_bytes(1536 * 1024, 7)
# Bodies sent in pieces with pauses, so a kill can fall in their middle.
SLOW_BODIES = {"/big.bin", "/long.html"}


class Site:
    """The fixture site on a server of its own; counts what each path has
    been sent so far."""

    def __init__(self):
        self.srv = HostileServer(lifetime=600)
        self.lock = threading.Lock()
        self.sent = {}        # path -> bytes of body sent in its last answer
        self.started = {}     # path -> answers begun
        for path, (links, delay, filler) in PAGES.items():
            self.serve(path, page(path, links, filler), "text/html", delay)
        for path in IMAGES:
            self.serve(path, GIF, "image/gif", 0)
        self.serve("/big.bin", BIG, "application/octet-stream", 0)

    def serve(self, path, body, content_type, delay):
        def handler(conn, req, stop):
            if "If-Modified-Since:" in req.text:
                conn.sendall(b"HTTP/1.0 304 Not Modified\r\n\r\n")
                return
            if delay:
                stop.wait(delay)
            conn.sendall((
                "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                "Last-Modified: %s\r\n\r\n" % (content_type, len(body),
                                               LAST_MODIFIED)).encode())
            slow = path in SLOW_BODIES
            step = CHUNK if slow else len(body)
            with self.lock:
                self.sent[path] = 0
                self.started[path] = self.started.get(path, 0) + 1
            for at in range(0, len(body), step):
                if stop.is_set():
                    return
                conn.sendall(body[at:at + step])
                with self.lock:
                    self.sent[path] = at + step
                if slow:
                    stop.wait(0.04)
        self.srv.handle(path, handler)

    def body_sent(self, path):
        """(answers begun, bytes of body sent in the last one)"""
        with self.lock:
            return self.started.get(path, 0), self.sent.get(path, 0)

    def requested(self, after):
        return [r.path for r in self.srv.requests[after:] if r.method == "GET"]

    def shutdown(self):
        self.srv.shutdown()


# The saver writes a document to "<name>.part-<n>" beside it, write-only
# for its owner, and renames it into place when complete.
PART = re.compile(r"\.part-\d+$")


def tree(root):
    """Every stored file of the site's mirror, by relative name, with its
    bytes (its mode for a temporary file); the run's own files at the top
    (logs, recovery files) are left out."""
    found = {}
    for folder, _, names in os.walk(root):
        for n in names:
            full = os.path.join(folder, n)
            rel = os.path.relpath(full, root)
            if os.sep not in rel:
                continue
            if PART.search(n):
                mode = os.stat(full).st_mode & 0o7777
                if mode != 0o200:
                    # Given its final mode only once complete, just before
                    # the rename: a kill in between leaves the whole copy.
                    with open(full, "rb") as f:
                        found[rel] = ("complete", f.read())
                    continue
                found[rel] = mode
                continue
            with open(full, "rb") as f:
                found[rel] = f.read()
    return found


def newest_recovery_point(mirror):
    names = [n for n in glob.glob(os.path.join(mirror, "restart*.cfg"))
             if re.search(r"restart\d?\.cfg$", n)]
    return max(names, key=os.path.getmtime) if names else None


def checkpoint_stamps(mirror):
    stamps = {}
    for n in glob.glob(os.path.join(mirror, "restart[0-9].cfg")):
        try:
            st = os.stat(n)
        except FileNotFoundError:
            continue
        stamps[n] = (st.st_ino, st.st_mtime_ns)
    return stamps


class CrashSafetyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One site and one uninterrupted mirror per start page serve every
        # test: the mirror's folder names carry the server's port.
        cls.site = Site()
        cls.wholes = {}

    @classmethod
    def tearDownClass(cls):
        cls.site.shutdown()

    def setUp(self):
        self.env = CrawlEnv()
        self.killed_pids = []

    def tearDown(self):
        self.env.cleanup()

    def config(self, mirror, name, start="/"):
        return self.env.write_config(name, [
            "User tester@example.org", "Interactive false",
            "LocalPath " + mirror, "Sleep 0", "RestrictDepth 0",
            "DNSLookup false", "CheckPointSeconds 1", "CheckPointNumFiles 3",
            "add " + self.site.srv.url(start)])

    def uninterrupted(self, start="/"):
        if start not in self.wholes:
            mirror = os.path.join(self.env.root, "whole")
            with PtySession([CRAWLMERE, self.config(mirror, "whole.cfg", start)],
                            **self.env.session_args()) as s:
                self.assertEqual(s.wait(timeout=120), 0, s.text()[-2000:])
            self.wholes[start] = tree(mirror)
        return self.wholes[start]

    def attempt(self, cfg, trigger=None, pause=0.0):
        """Runs crawlmere from cfg. With a trigger, kills it with SIGKILL
        (pause seconds after the trigger fires) unless it ends first.
        Returns True when the run ended by itself."""
        mirror = self.env.mirror
        state = {"start": len(self.site.srv.requests),
                 "stamps": checkpoint_stamps(mirror), "t0": time.monotonic()}
        with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
            if trigger is None:
                self.assertEqual(s.wait(timeout=120), 0, s.text()[-2000:])
                return True
            deadline = time.monotonic() + 120
            while s.proc.poll() is None and time.monotonic() < deadline:
                if trigger(state):
                    s.read_for(pause)
                    if s.proc.poll() is None:
                        self.killed_pids.append(s.proc.pid)
                        s.kill()
                        return False
                    break
                s.read_for(0.005)
            self.assertEqual(s.wait(timeout=120), 0, s.text()[-2000:])
            return True

    def resume_point(self, first_cfg):
        return newest_recovery_point(self.env.mirror) or first_cfg

    # Kill points; each is a test on the run's state polled every few ms.
    def mid_body(self, path, fraction):
        def fired(state):
            begun, sent = self.site.body_sent(path)
            state.setdefault("begun", begun)
            return begun > state["begun"] and sent >= len(BIG) * fraction
        return fired

    def during_save(self):
        """While the long page is being scanned and written: its temporary
        file exists."""
        def fired(state):
            return any(PART.search(n) and n.startswith("long.html")
                       for _, _, names in os.walk(self.env.mirror)
                       for n in names)
        return fired

    def after_checkpoint(self):
        def fired(state):
            now = checkpoint_stamps(self.env.mirror)
            return any(state["stamps"].get(n) != v for n, v in now.items())
        return fired

    def at_request(self, path):
        return lambda state: path in self.site.requested(state["start"])

    def after_seconds(self, seconds):
        return lambda state: time.monotonic() - state["t0"] >= seconds

    def assert_no_cut_document(self, whole):
        """Whatever lies under a document's name is that whole document;
        a temporary file lies beside a document's name and cannot be read
        as one. Returns the temporary files."""
        found = tree(self.env.mirror)
        for name, data in found.items():
            if PART.search(name):
                self.assertIn(PART.sub("", name), whole, name)
                if isinstance(data, tuple):
                    self.assertEqual(data[1], whole[PART.sub("", name)], name)
                else:
                    self.assertEqual(data, 0o200, name)
            else:
                self.assertIn(name, whole)
                self.assertEqual(len(data), len(whole[name]), name)
                self.assertEqual(data, whole[name], name)
        return [n for n in found if PART.search(n)]

    def assert_mirror_matches(self, whole):
        self.assertEqual(tree(self.env.mirror), whole)

    def crash_and_resume(self, seed):
        whole = self.uninterrupted()
        rng = random.Random(seed)
        plan = [
            self.mid_body("/big.bin", rng.uniform(0.2, 0.8)),
            self.during_save(),
            self.after_checkpoint(),
            self.at_request(rng.choice(["/b/deep/x.html", "/a/three.html"])),
            self.after_checkpoint(),
            self.after_seconds(rng.uniform(0.3, 1.5)),
            self.at_request("/late/only.html"),
        ]
        first = self.config(self.env.mirror, "run.cfg")
        done = False
        temporary = set()
        for trigger in plan:
            pause = 0 if trigger is plan[1] else rng.uniform(0, 0.05)
            done = self.attempt(self.resume_point(first), trigger, pause=pause)
            temporary.update(self.assert_no_cut_document(whole))
            if done:
                break
        if not done:
            self.attempt(self.resume_point(first))
        self.assertGreaterEqual(len(self.killed_pids), 5)
        # The kill during the long page's save left its temporary file, and
        # the resumed runs took it over: the mirror holds none.
        self.assertTrue(any(n.endswith(os.sep + "long.html.part-0")
                            for n in temporary), temporary)
        self.assert_mirror_matches(whole)

    def test_killed_at_many_points_and_resumed_until_done(self):
        self.crash_and_resume(seed=1)

    def test_killed_with_other_seed(self):
        self.crash_and_resume(seed=2)

    def test_page_saved_after_the_newest_checkpoint_still_leads_on(self):
        # A crawl from the slow gate page: gate, hub, only, only2, in turn.
        whole = self.uninterrupted("/late/gate.html")
        first = self.config(self.env.mirror, "run.cfg", "/late/gate.html")
        hub = os.path.join(self.env.mirror, "127.0.0.1_%d" % self.site.srv.port,
                           "late", "hub.html")
        hub_url = "html " + self.site.srv.url("/late/hub.html") + "\n"
        # Killed while the first page only the hub leads to is fetched: the
        # hub is saved and the newest checkpoint, written just before the
        # hub was fetched, lists it as still to be processed. (A checkpoint
        # falls due a second after the last one, so the clock can seldom
        # pass that mark between the hub and the next page: then the
        # attempt is made again on a fresh mirror.)
        for _ in range(3):
            shutil.rmtree(self.env.mirror, ignore_errors=True)
            self.assertFalse(self.attempt(first, self.at_request("/late/only.html")))
            self.assertTrue(os.path.exists(hub))
            newest = newest_recovery_point(self.env.mirror)
            self.assertIsNotNone(newest)
            with open(newest, encoding="latin-1") as f:
                if hub_url in f.read():
                    break
        else:
            self.fail("no checkpoint listed the hub as queued")
        start = len(self.site.srv.requests)
        self.attempt(newest)
        gets = self.site.requested(start)
        self.assertIn("/late/hub.html", gets)
        self.assertIn("/late/only.html", gets)
        self.assertIn("/late/only2.html", gets)
        self.assert_mirror_matches(whole)


if __name__ == "__main__":
    unittest.main()
