"""Requests sent ahead (Connections above 1) change nothing the crawl
writes: the whole fixture-site run, checked byte for byte by the whole-run
test, and the quit-and-resume runs are run again with eight connections;
with kept-alive connections too; keys act as they do on one connection while
answers are on their way ahead, and a pause between requests means one
request at a time (unless RateLimits keeps it per server)."""

import collections
import os
import random
import re
import shutil
import signal
import tempfile
import threading
import unittest

import test_crawl_whole_run as whole
import test_keep_alive
import test_resume
from crawl_env import CRAWLMERE, CrawlEnv
from hostile_server import HostileServer, send_stream
from pty_run import PtySession
from scripted_server import KeepAlive, RandomKeepAlive, ScriptedServer
from tls_certs import make_certs, server_context


class WholeRunEightConnectionsTest(whole.WholeRunTest):
    EXTRA_CONFIG = ["Connections 8"]

    def test_requests_in_crawl_order(self):
        # Sent ahead, the same requests reach the server, each once; only
        # their order may differ.
        expected = (["GET / HTTP/1.0", "HEAD /dir2/ HTTP/1.0",
                     "HEAD /maps/site.map HTTP/1.0"] +
                    ["GET %s HTTP/1.0" % p for p in whole.RETRIEVED[1:]])
        self.assertEqual(sorted(self.requests), sorted(expected))


if __name__ == "__main__":
    unittest.main()


class ResumeEightConnectionsTest(test_resume.ResumeTest):
    """Quitting, exiting and resuming with eight connections ends with the
    same mirror and logged documents as one uninterrupted run."""
    EXTRA_CONFIG = ["Connections 8"]

    def assert_asked_once_each(self, gets, whole_gets):
        # Documents asked for ahead when Q came are asked for again by the
        # resumed run: the same documents, some more than once.
        self.assertEqual(set(gets), set(whole_gets))

    def setUp(self):
        super().setUp()
        # The server sees a request ahead of the crawl, so it cannot tell
        # when a page is the current one: the page Q is typed during is held
        # back by a gate until the screen shows it as current and the key
        # has been typed.
        self.gates = {}
        for route in self.srv._routes:
            gate = self.gates.setdefault(route.path, threading.Event())
            gate.set()
            route.gate = gate

    def tearDown(self):
        for gate in self.gates.values():
            gate.set()
        super().tearDown()

    def run_crawl(self, cfg, quit_during=None):
        if quit_during is None:
            return super().run_crawl(cfg)
        gate = self.gates[quit_during]
        gate.clear()
        try:
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                s.expect("Current URL: " + self.srv.url(quit_during), timeout=20)
                s.send("q")
                s.read_for(0.2)
                gate.set()
                self.assertEqual(s.wait(timeout=90), 0, s.text()[-2000:])
                return s.output
        finally:
            gate.set()

    def test_recovery_file_keeps_the_setting(self):
        mirror = self.env.mirror
        self.run_crawl(self.config(mirror, "run.cfg", "true-restart"),
                       quit_during="/a/one.html")
        self.assertIn("\nConnections\t8\n",
                      self.env.read(os.path.join(mirror, "restart.cfg")))


PAGES = ["/%s.html" % name for name in "abcdefgh"]


class KeysWithAnswersAheadTest(unittest.TestCase):
    """A first page linking to eight pages: while /b.html is the current
    page, the pages after it are requested ahead and held back by the
    server, and a key is typed."""

    def setUp(self):
        self.env = CrawlEnv()
        self.srv = ScriptedServer()
        self.held = threading.Event()     # the pages after /b.html
        self.current = threading.Event()  # /b.html itself
        self.srv.route("/", body="<html>%s</html>" % "".join(
            '<a href="%s">x</a>' % p[1:] for p in PAGES))
        for path in PAGES:
            body = "<html>%s</html>" % path
            gate = None
            if path == "/b.html":
                # Its body comes well after its head: the key is read while
                # the document is still arriving.
                body = "<html>" + "x" * 200000 + "</html>"
                gate = self.current
            elif path > "/b.html":
                gate = self.held
            self.srv.route(path, body=body, gate=gate,
                           body_delay=1.5 if path == "/b.html" else 0)

    def tearDown(self):
        self.held.set()
        self.current.set()
        self.srv.shutdown()
        self.env.cleanup()

    def session(self, *extra):
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive true-restart",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            "DNSLookup false", "Update-File true"] + list(extra) +
            ["add " + self.srv.url("/")])
        return PtySession([CRAWLMERE, cfg], **self.env.session_args())

    def at_current_page(self, s):
        """Waits until /b.html is the current page and every page after it
        has been asked for ahead."""
        s.expect("Current URL: " + self.srv.url("/b.html"), timeout=20)
        for path in PAGES[2:]:
            self.assertTrue(self.srv.wait_for_request("GET %s HTTP/1.0" % path, timeout=20.0))

    def gets(self):
        return sorted(l.split(" ")[1] for l in self.srv.request_lines()
                      if l.startswith("GET "))

    def stored(self, path):
        return os.path.exists(os.path.join(
            self.env.mirror, "127.0.0.1_%d" % self.srv.port, path[1:]))

    def test_interrupt_abandons_the_current_document_and_the_crawl_goes_on(self):
        with self.session("Connections 8") as s:
            self.at_current_page(s)
            s.send("i")
            s.read_for(0.2)
            self.current.set()
            s.expect("Current URL: " + self.srv.url("/c.html"), timeout=20)
            self.held.set()
            self.assertEqual(s.wait(timeout=60), 0, s.text()[-2000:])
        self.assertFalse(self.stored("/b.html"))
        for path in PAGES:
            if path != "/b.html":
                self.assertTrue(self.stored(path), path)
        # Each document asked for once: the interrupted one is not asked again.
        self.assertEqual(self.gets(), sorted(["/"] + PAGES))
        self.assertNotIn("b.html", self.env.read(self.env.mirror, "update.cfg"))
        for log in ("locindex.html", "mapindex.html"):
            text = self.env.read(self.env.mirror, log)
            self.assertIn("<br><B>Warning: User interrupt.</B>", text)
            self.assertNotIn("Automatic stop.", text)

    def test_quit_ends_the_run_while_answers_are_held_ahead(self):
        restart = os.path.join(self.env.mirror, "restart.cfg")
        with self.session("Connections 8") as s:
            self.at_current_page(s)
            s.send("Q")
            s.read_for(0.2)
            self.current.set()
            # The answers ahead are still held by the server: the run ends
            # without waiting for them.
            self.assertEqual(s.wait(timeout=20), 0, s.text()[-2000:])
            self.assertFalse(self.held.is_set())
        self.assertTrue(self.stored("/b.html"))
        self.assertFalse(self.stored("/c.html"))
        text = self.env.read(restart)
        self.assertIn("\nConnections\t8\n", text)
        for path in PAGES[2:]:
            self.assertIn("html " + self.srv.url(path) + "\n", text)

    def test_a_termination_signal_ends_the_run_while_answers_are_held_ahead(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                self.srv.requests.clear()
                with self.session("Connections 8") as s:
                    self.at_current_page(s)
                    os.kill(s.proc.pid, sig)
                    # Nothing waits for the answers the server still holds.
                    self.assertEqual(s.wait(timeout=20), sig, s.text()[-2000:])
                    self.assertFalse(self.held.is_set())
                self.assertIn("Aborting.", self.env.read(self.env.mirror, "locindex.html"))
                shutil.rmtree(self.env.mirror, ignore_errors=True)

    def test_a_pause_between_requests_means_one_request_at_a_time(self):
        # With RateLimits the pause is kept per server instead, and
        # requests still go ahead.
        for extra, ahead in ((["Connections 8", "Sleep 1"], False),
                             (["Connections 8"], True),
                             (["Connections 8", "Sleep 1", "RateLimits true"], True)):
            with self.subTest(extra=extra):
                self.held.clear()
                self.current.clear()
                self.srv.requests.clear()
                with self.session(*extra) as s:
                    s.expect("Current URL: " + self.srv.url("/b.html"), timeout=20)
                    # While /b.html is held back, nothing after it is asked
                    # for unless requests go ahead.
                    self.assertEqual(self.srv.wait_for_request(
                        "GET /c.html HTTP/1.0", timeout=1.5 if not ahead else 20.0), ahead)
                    self.current.set()
                    self.held.set()
                    self.assertEqual(s.wait(timeout=60), 0, s.text()[-2000:])
                self.assertEqual(self.gets(), sorted(["/"] + PAGES))
                shutil.rmtree(self.env.mirror, ignore_errors=True)


class EightKeptConnectionsTest(unittest.TestCase):
    """The fixture site over a server that keeps connections open, crawled
    with one connection and with eight kept-alive ones: the same tree, saved
    bytes, file times, logs, update, server and status records; the same
    requests reach the server, on fewer connections than documents. So
    too when the server closes and resets kept connections at random, and
    over https, where the workers make their own verified connections."""

    crawl = test_keep_alive.KeepAliveTest.crawl

    def setUp(self):
        self.envs = []

    def tearDown(self):
        for env in self.envs:
            env.cleanup()

    def assert_same_run(self, serial, ahead):
        self.assertEqual(serial["status"], 0, serial["stderr"])
        self.assertEqual(sorted(ahead), sorted(serial))
        for name in serial:
            if name != "requests":
                self.assertEqual(ahead[name], serial[name], name)
        self.assertEqual(sorted(ahead["requests"]), sorted(serial["requests"]))

    def test_fixture_site_is_the_same_over_eight_kept_connections(self):
        for policy in (KeepAlive(), RandomKeepAlive(7)):
            with self.subTest(policy=type(policy).__name__):
                srv = ScriptedServer(root=test_keep_alive.SITE, keep_alive=policy)
                try:
                    test_keep_alive.fixture_routes(srv)
                    serial, _, _ = self.crawl(srv, "FALSE")
                    ahead, requests, connections = self.crawl(
                        srv, "TRUE", ["Connections 8"])
                finally:
                    srv.shutdown()
                self.assert_same_run(serial, ahead)
                for r in requests:
                    self.assertTrue(r.endswith("\r\nConnection: keep-alive\r\n\r\n"), r)
                if type(policy) is KeepAlive:
                    self.assertLess(connections, len(requests))

    def test_fixture_site_over_https_is_the_same_with_eight_connections(self):
        cert_dir = tempfile.mkdtemp(prefix="crawlmere-certs-")
        try:
            certs = make_certs(cert_dir)
            settings = ["Https true", "CaFile " + certs["ca"]]
            for keep in ("FALSE", "TRUE"):
                with self.subTest(keep_alive=keep):
                    srv = ScriptedServer(root=test_keep_alive.SITE,
                                         tls=server_context(*certs["good"]),
                                         keep_alive=KeepAlive())
                    try:
                        test_keep_alive.fixture_routes(srv)
                        serial, _, _ = self.crawl(srv, "FALSE", tls_lines=settings)
                        ahead, _, _ = self.crawl(srv, keep, ["Connections 8"],
                                                 tls_lines=settings)
                    finally:
                        srv.shutdown()
                    self.assertIn("127.0.0.1_%d/sub/page2.html" % srv.port, ahead)
                    self.assert_same_run(serial, ahead)
        finally:
            shutil.rmtree(cert_dir, ignore_errors=True)


# A site whose pages carry images: while a page is processed, the images it
# holds go ahead of the pages already requested ahead of it in the crawl
# order (images come first at equal depths).
GIF = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"


def pages_with_images(srv, pages=8, images=3):
    """The first page links pages /p1.html to /pN.html, each of which
    carries its own images and links to the next two pages."""
    srv.route("/", body="<html>%s</html>" % "".join(
        '<a href="p%d.html">p%d</a>' % (n, n) for n in range(1, pages + 1)))
    for n in range(1, pages + 1):
        body = "".join('<img src="i%d_%d.gif">' % (n, k) for k in range(images))
        body += "".join('<a href="p%d.html">next</a>' % m
                        for m in (n + 1, n + 2) if m <= pages)
        srv.route("/p%d.html" % n, body="<html>%s</html>" % body)
        for k in range(images):
            srv.route("/i%d_%d.gif" % (n, k), body=GIF, content_type="image/gif")


class PagesWithImagesAheadTest(unittest.TestCase):
    """Images found on a page move ahead of pages already requested ahead:
    every document is still requested exactly as often as on one
    connection, and the run is the same."""

    crawl = test_keep_alive.KeepAliveTest.crawl

    def setUp(self):
        self.envs = []

    def tearDown(self):
        for env in self.envs:
            env.cleanup()

    def test_each_document_is_requested_as_often_as_on_one_connection(self):
        for connections, keep in (("4", "TRUE"), ("4", "FALSE"), ("8", "TRUE"), ("2", "TRUE")):
            with self.subTest(connections=connections, keep_alive=keep):
                srv = ScriptedServer(keep_alive=KeepAlive())
                try:
                    pages_with_images(srv)
                    serial, _, _ = self.crawl(srv, keep)
                    ahead, _, _ = self.crawl(srv, keep, ["Connections " + connections])
                finally:
                    srv.shutdown()
                self.assertEqual(serial["status"], 0, serial["stderr"])
                counts = collections.Counter(serial["requests"])
                self.assertEqual(set(counts.values()), {1}, counts)
                self.assertEqual(collections.Counter(ahead["requests"]), counts)
                for name in serial:
                    if name != "requests":
                        self.assertEqual(ahead[name], serial[name], name)


class CutDocumentCountTest(unittest.TestCase):
    """A document cut by MaxDocumentSize counts the bytes up to the limit,
    however the server's writes and the reads fell: the same count in every
    run, serial or with requests ahead."""

    LIMIT = 300001
    BODY = b"<html><body>" + b"x" * 400000 + b"</body></html>"

    def serve(self, seed):
        srv = HostileServer()
        srv.page("/", '<html><a href="big.html">big</a><a href="small.html">small</a></html>')
        srv.page("/small.html", "<html>small</html>")
        pieces = random.Random(seed)

        def big(conn, req, stop):
            # Writes of odd sizes, so that reads end at no fixed place.
            data = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + self.BODY
            chunks = []
            while data:
                size = pieces.randint(1, 9000)
                chunks.append(data[:size])
                data = data[size:]
            send_stream(conn, chunks, stop)
        srv.handle("/big.html", big)
        return srv

    def test_the_count_is_the_limit_in_every_run(self):
        totals = set()
        for seed, extra in enumerate(([], [], ["Connections 8"], ["Connections 8", "KeepAlive true"])):
            with self.subTest(run=seed, extra=extra):
                env = CrawlEnv()
                srv = self.serve(seed)
                try:
                    cfg = env.write_config("run.cfg", [
                        "User tester@example.org", "Interactive false",
                        "LocalPath " + env.mirror, "Sleep 0", "RestrictDepth 0",
                        "DNSLookup false", "MaxDocumentSize %d" % self.LIMIT] + extra +
                        ["add " + srv.url("/")])
                    proc, out, err = env.start_plain([cfg])
                    self.assertEqual(proc.wait(timeout=90), 0, env.read(err))
                    text = env.read(out)
                finally:
                    srv.shutdown()
                    env.cleanup()
                line = [l for l in text.splitlines() if srv.url("/big.html") in l]
                self.assertEqual(len(line), 1, text)
                self.assertTrue(line[0].endswith("(%d bytes)" % self.LIMIT), line[0])
                totals.add(re.search(r"Total bytes retrieved: (\d+)", text).group(1))
        self.assertEqual(len(totals), 1, totals)
