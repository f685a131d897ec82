"""Cookies TRUE: a cookie wall (302 back to the same page with Set-Cookie)
served by nginx is passed and the whole site mirrored, where without the
setting one file is stored as before; a cookies.txt named by CookieFile
opens a site that wants a cookie; requests sent ahead carry the cookies of
the moment; a quit with Q keeps the cookies, owner-only, beside the
recovery file, and the resumed run sends them; no cookie value ever reaches
a log or the screen."""

import os
import stat
import threading
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from nginx_server import NginxServer, find_nginx, write_site
from pty_run import PtySession
from scripted_server import ScriptedServer

SITE = {
    "index.html": '<html><body>REAL INDEX <a href="a.html">a</a> <a href="sub/b.html">b</a></body></html>\n',
    "a.html": '<html><body>PAGE A <a href="sub/c.html">c</a></body></html>\n',
    "sub/b.html": "<html><body>PAGE B</body></html>\n",
    "sub/c.html": "<html><body>PAGE C</body></html>\n",
}

# Every page answers 302 back to itself with the cookie until it is sent
# (robots.txt is not walled, so the first page meets the wall).
WALL = """        location = /robots.txt { return 404; }
        location / {
            if ($cookie_ok != "1") {
                add_header Set-Cookie "ok=1; Path=/";
                return 302 $request_uri;
            }
        }
"""
# Every page wants the cookie and never sets it.
LOCKED = """        location / {
            if ($cookie_ok != "1") { return 403; }
        }
"""
# The access log line: status, then the Cookie header as received.
LOG_FORMAT = 'log_format cookies \'"$request" $status "$http_cookie"\';'


def site_files(root):
    found = {}
    for folder, _, names in os.walk(root):
        for n in names:
            with open(os.path.join(folder, n), encoding="latin-1") as f:
                found[os.path.relpath(os.path.join(folder, n), root)] = f.read()
    return found


class NginxCookieTest(unittest.TestCase):

    def setUp(self):
        if find_nginx() is None:
            self.skipTest("nginx is not installed")
        self.env = CrawlEnv()
        self.addCleanup(self.env.cleanup)
        self.root = os.path.join(self.env.root, "site")
        write_site(self.root, SITE)

    def serve(self, extra):
        self.log = os.path.join(self.env.root, "cookies.log")
        srv = NginxServer([("localhost", self.root, "        access_log %s cookies;\n%s" % (self.log, extra))],
                          http=LOG_FORMAT)
        self.addCleanup(srv.close)
        return srv

    def requests(self):
        """(request line, status, Cookie header) of every request so far."""
        try:
            with open(self.log) as f:
                lines = f.read().splitlines()
        except OSError:
            return []
        return [tuple(line.split('"')[i].strip() for i in (1, 2, 3)) for line in lines]

    def crawl(self, srv, extra=(), expect=0):
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            *extra, "add http://localhost:%d/" % srv.port])
        status, out, err = self.env.run_plain(cfg, srv)
        self.assertEqual(status, expect, (out + err)[-2000:])
        return out, err

    def mirrored(self, srv):
        return site_files(os.path.join(self.env.mirror, "localhost_%d" % srv.port))

    def test_without_cookies_a_cookie_wall_gives_one_file(self):
        srv = self.serve(WALL)
        self.crawl(srv)
        files = self.mirrored(srv)
        self.assertEqual(list(files), ["index.html"])
        self.assertNotIn("REAL INDEX", files["index.html"])
        self.assertEqual({cookie for _, _, cookie in self.requests()}, {"-"})

    def test_with_cookies_a_cookie_wall_gives_the_whole_site(self):
        srv = self.serve(WALL)
        self.crawl(srv, ["Cookies TRUE"])
        files = self.mirrored(srv)
        self.assertEqual(sorted(files), ["a.html", "index.html", "sub/b.html", "sub/c.html"])
        self.assertIn("REAL INDEX", files["index.html"])
        self.assertIn("PAGE C", files["sub/c.html"])
        # One wall at the first page, then every request carries the cookie.
        log = [entry for entry in self.requests() if "robots.txt" not in entry[0]]
        self.assertEqual(log, [("GET / HTTP/1.0", "302", "-")] +
                         [("GET %s HTTP/1.0" % p, "200", "ok=1") for p in ("/", "/a.html", "/sub/b.html", "/sub/c.html")])
        # The wall stays in the logs as the redirection it is.
        self.assertIn("Document moved to:</font> <a href=\"http://localhost:%d/\">" % srv.port,
                      self.env.read(self.env.mirror, "mapindex.html"))

    def test_modern_turns_cookies_on(self):
        srv = self.serve(WALL)
        self.crawl(srv, ["Modern TRUE", "Connections 1"])
        self.assertIn("PAGE C", self.mirrored(srv)["sub/c.html"])

    def test_cookie_file_opens_a_locked_site(self):
        srv = self.serve(LOCKED)
        jar = os.path.join(self.env.root, "cookies.txt")
        with open(jar, "w") as f:
            f.write("# Netscape HTTP Cookie File\n"
                    "#HttpOnly_localhost\tFALSE\t/\tFALSE\t0\tok\t1\n"
                    "other.example\tFALSE\t/\tFALSE\t0\tok\t2\n"
                    "localhost\tFALSE\t/\tFALSE\t1000\texpired\tx\n")
        self.crawl(srv, ["Cookies TRUE", "CookieFile " + jar])
        self.assertEqual(len(self.mirrored(srv)), 4)
        log = self.requests()
        self.assertIn(("GET /sub/c.html HTTP/1.0", "200", "ok=1"), log)
        self.assertEqual({cookie for _, _, cookie in log}, {"ok=1"}, log)
        local_log = self.env.read(self.env.mirror, "locindex.html")
        self.assertIn("Cookies read from %s: 2 cookies, 1 lines skipped." % jar, local_log)

    def test_cookie_file_is_read_only_with_cookies_on(self):
        srv = self.serve(LOCKED)
        jar = os.path.join(self.env.root, "cookies.txt")
        with open(jar, "w") as f:
            f.write("localhost\tFALSE\t/\tFALSE\t0\tok\t1\n")
        self.crawl(srv, ["CookieFile " + jar])
        self.assertEqual({cookie for _, _, cookie in self.requests()}, {"-"})
        self.assertNotIn("PAGE", "".join(self.mirrored(srv).values()))

    def test_an_unreadable_cookie_file_stops_the_run(self):
        srv = self.serve("")
        missing = os.path.join(self.env.root, "missing.txt")
        _, err = self.crawl(srv, ["Cookies TRUE", "CookieFile " + missing], expect=255)
        self.assertIn(("ERROR: cannot read the cookie file " + missing).encode(), err)
        self.assertEqual(self.requests(), [])


SECRET = "s3cr3t-v4lue"
OTHER_SECRET = "f0reign-v4lue"


class ScriptedCookieTest(unittest.TestCase):

    def setUp(self):
        self.env = CrawlEnv()
        self.addCleanup(self.env.cleanup)
        self.srv = ScriptedServer()
        self.addCleanup(self.srv.shutdown)

    def config(self, extra):
        return self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            "DNSLookup false", *extra, "add " + self.srv.url("/")])

    def heads(self, path):
        return [r for r in self.srv.requests if r.startswith("GET %s HTTP/1.0\r\n" % path)]

    def test_requests_sent_ahead_carry_the_cookies_of_the_moment(self):
        # /a.html sets the cookie the later pages want; their requests are
        # sent ahead while /a.html is held back, without it.
        srv = self.srv
        gate = threading.Event()
        srv.route("/", body='<a href="a.html">a</a><a href="b.html">b</a><a href="c.html">c</a>'
                            '<a href="d.html">d</a>')
        srv.route("/a.html", body="PAGE A", gate=gate, headers=[("Set-Cookie", "ok=1; Path=/")])
        for p in ("/b.html", "/c.html", "/d.html"):
            srv.route(p, body="PAGE " + p, match=lambda head: "\r\nCookie: ok=1\r\n" in head)
            srv.route(p, status=403, body="LOCKED")

        def release():
            srv.wait_for_request("GET /d.html HTTP/1.0", timeout=25)
            gate.set()
        waiter = threading.Thread(target=release)
        waiter.start()
        self.addCleanup(waiter.join)
        status, out, err = self.env.run_plain(self.config(["Cookies TRUE", "Connections 4"]))
        self.assertEqual(status, 0, (out + err)[-2000:])
        site = site_files(os.path.join(self.env.mirror, "127.0.0.1_%d" % srv.port))
        for p in ("b.html", "c.html", "d.html"):
            self.assertEqual(site[p], "PAGE /" + p, site)
            heads = self.heads("/" + p)
            # Asked ahead without the cookie, then again with it.
            self.assertTrue(any("Cookie:" not in h for h in heads), heads)
            self.assertIn("\r\nCookie: ok=1\r\n", heads[-1])

    def serve_walled_site(self):
        srv = self.srv
        has_cookie = lambda head: ("\r\nCookie: ok=%s\r\n" % SECRET) in head
        pages = {"/": '<a href="one.html">1</a><a href="two.html">2</a><a href="three.html">3</a>',
                 "/one.html": "ONE", "/two.html": "TWO", "/three.html": "THREE"}
        for path, body in pages.items():
            # /two.html is slow, so that Q surely arrives while it is fetched.
            srv.route(path, body=body, match=has_cookie, delay=0.5 if path == "/two.html" else 0)
            srv.route(path, status=302, body="WALL", headers=[
                ("Location", srv.url(path)),
                ("Set-Cookie", "ok=%s; Path=/; Max-Age=3600; HttpOnly" % SECRET),
                ("Set-Cookie", "brokennovalue" + OTHER_SECRET),
                ("Set-Cookie", "sid=%s; Domain=example.org" % OTHER_SECRET)])

    def test_quit_keeps_cookies_private_and_resume_sends_them(self):
        self.serve_walled_site()
        status_file = os.path.join(self.env.root, "status.txt")
        cfg = self.config(["Cookies TRUE", "CheckPointSeconds 0", "Command_pipe cat >> " + status_file])
        with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
            self.assertTrue(self.srv.wait_for_request("GET /two.html HTTP/1.0", timeout=20.0), s.text()[-2000:])
            s.send("q")
            self.assertEqual(s.wait(timeout=60), 0, s.text()[-2000:])
            screen = s.output
        restart = os.path.join(self.env.mirror, "restart.cfg")
        jar = os.path.join(self.env.mirror, "restart.cookies")
        self.assertEqual(stat.S_IMODE(os.stat(jar).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(restart).st_mode), 0o600)
        saved = self.env.read(jar)
        self.assertIn("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t", saved)
        self.assertIn("\tok\t%s\n" % SECRET, saved)
        recovery = self.env.read(restart)
        self.assertIn("Cookies\tTRUE\n", recovery)
        self.assertIn("CookieFile\t%s\n" % jar, recovery)
        # No value in the recovery file, the logs or on the screen; the
        # refused ones are logged by their reason only.
        remote_log = self.env.read(self.env.mirror, "mapindex.html")
        local_log = self.env.read(self.env.mirror, "locindex.html")
        status = self.env.read(status_file)
        # The status program gets the other header lines.
        self.assertIn("Location: " + self.srv.url("/"), status)
        for text in (recovery, remote_log, local_log, screen.decode("latin-1"), status):
            self.assertNotIn(SECRET, text)
            self.assertNotIn(OTHER_SECRET, text)
        self.assertEqual(remote_log.count("*** Cookie from 127.0.0.1 ignored: no name=value pair."), 1)
        self.assertEqual(remote_log.count("*** Cookie from 127.0.0.1 ignored: its Domain is not the server's."), 1)

        # The resumed run sends the kept cookie from its first request on.
        start = len(self.srv.requests)
        with PtySession([CRAWLMERE, restart], **self.env.session_args()) as s:
            self.assertEqual(s.wait(timeout=60), 0, s.text()[-2000:])
        resumed = [r for r in self.srv.requests[start:] if not r.startswith("GET /robots.txt")]
        self.assertTrue(resumed)
        for head in resumed:
            self.assertIn("\r\nCookie: ok=%s\r\n" % SECRET, head)
        site = site_files(os.path.join(self.env.mirror, "127.0.0.1_%d" % self.srv.port))
        self.assertEqual(site["three.html"], "THREE")


if __name__ == "__main__":
    unittest.main()
