"""Unattended crawls against servers that misbehave on purpose: silence,
endless or enormous heads and bodies, resets, garbage, broken status lines,
redirection loops, endless challenges, a huge robots.txt, a page with a
hundred thousand links, a tag that never closes and deep nesting.

For each, crawlmere keeps running (or ends as it documents), stays within a
generous memory bound, and the documents saved before the fault are intact.
A long crawl keeps the same number of open descriptors from its tenth
document to its last. (The stop time during an endless body is in
test_hostile_stop_time.py; the long forms of the descriptor and link-count
checks are bench/fd_leak.py and bench/huge_page.py.)
"""

import os
import random
import re
import socket
import threading
import time
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from hostile_server import (HostileServer, MeasuredSession, html_response,
                            reset, send_stream)

MEMORY_BOUND = 200 * 1024 * 1024   # bytes of peak resident memory
GOOD = b"<html><head><title>Good</title></head><body>intact</body></html>"
AFTER = b"<html><body>after the fault</body></html>"
HEAD_200 = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"


class Run:
    """One finished crawl: exit status, terminal output, peak memory and
    the environment with its mirror."""

    def __init__(self, env, status, output, peak, host_dir):
        self.env = env
        self.status = status
        self.output = bytes(output)
        self.peak = peak
        self.host_dir = host_dir

    def saved(self, name):
        path = os.path.join(self.env.mirror, self.host_dir, name)
        if not os.path.exists(path):
            return None
        return self.env.read(path, mode="rb")

    def local_log(self):
        return self.env.read(self.env.mirror, "locindex.html")


def start_page(*paths):
    links = "".join('<a href="%s">%s</a>\n' % (p, p) for p in paths)
    return "<html><head><title>Start</title></head><body>\n%s</body></html>" % links


def crawl(srv, config=(), timeout=60, env_extra=None, during=None,
          start="/", host_dir=None, before=None):
    """Runs crawlmere unattended from srv's start URL with a fresh mirror.
    before(env, host_dir) runs before the crawl starts, during(session)
    while it goes on."""
    env = CrawlEnv()
    if before is not None:
        before(env, host_dir or "127.0.0.1_%d" % srv.port)
    env_extra = dict(env_extra or {})
    if "ASAN_OPTIONS" in os.environ:
        # Under AddressSanitizer freed memory waits in a quarantine of 256 MB
        # by default; a small one keeps the peak a measure of live memory.
        env_extra["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=16"
    cfg = env.write_config("run.cfg", [
        "User tester@example.org",
        "Interactive false",
        "LocalPath " + env.mirror,
        "RemoteMapping true",
        "Update-File true",
        "Sleep 0",
        "RestrictDepth 0",
        "DNSLookup false",
    ] + list(config) + ["add " + (start if "://" in start else srv.url(start))])
    try:
        with MeasuredSession([CRAWLMERE, cfg], extra_env=env_extra,
                             **env.session_args()) as s:
            if during is not None:
                during(s)
            status = s.wait(timeout=timeout)
            run = Run(env, status, s.output, s.peak_rss_bytes,
                      host_dir or "127.0.0.1_%d" % srv.port)
    finally:
        srv.shutdown()
    return run


class HostileCase(unittest.TestCase):
    def setUp(self):
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.env.cleanup()

    def serve_fault(self, fault_path, handler, extra_paths=()):
        """A server whose start page links a good page, the fault, anything
        extra and a page after the fault, in that order."""
        srv = HostileServer()
        srv.page("/", start_page("good.html", fault_path.lstrip("/"),
                                 *extra_paths, "after.html"))
        srv.page("/good.html", GOOD)
        srv.page("/after.html", AFTER)
        srv.handle(fault_path, handler)
        return srv

    def crawl(self, srv, **kwargs):
        run = crawl(srv, **kwargs)
        self.runs.append(run)
        return run

    def assert_survived(self, run, after=True):
        tail = run.output[-3000:]
        self.assertEqual(run.status, 0, tail)
        self.assertIsNotNone(run.peak)
        self.assertLess(run.peak, MEMORY_BOUND)
        self.assertEqual(run.saved("good.html"), GOOD)
        if after:
            self.assertEqual(run.saved("after.html"), AFTER)
        # The logs were closed in order, with the summary.
        log = run.local_log()
        self.assertIn("<H3>Execution summary</H3>", log)
        self.assertTrue(log.endswith("</body>\n</html>\n"), log[-300:])


def next_stop_time():
    """A "restrictstoptime" value: the next whole minute of the local clock
    that is at least 8 seconds away (stop times are whole minutes)."""
    now = time.localtime()
    minutes = now.tm_hour * 60 + now.tm_min + (1 if now.tm_sec <= 52 else 2)
    minutes = minutes % 1440 or 1440
    return "%d:%d" % (minutes // 60, minutes % 60)


def endless_stream(stop, chunk=b"z" * 16384, pause=0.02):
    while not stop.is_set():
        yield chunk
        stop.wait(pause)


class FaultyAnswersTest(HostileCase):
    def test_silent_server_is_abandoned_after_the_silence_limit(self):
        srv = self.serve_fault("/silent.html",
                               lambda conn, req, stop: stop.wait(60))
        run = self.crawl(srv, env_extra={"CRAWLMERE_TEST_SILENCE_SECONDS": "2"})
        self.assert_survived(run)
        self.assertIn("<br><font color=red>*** Connection timed out.</font>\n",
                      run.local_log())
        self.assertEqual(srv.paths_requested().count("/silent.html"), 1)

    def test_head_that_never_ends(self):
        def handler(conn, req, stop):
            conn.sendall(HEAD_200)
            lines = (b"X-Filler-%07d: %s\r\n" % (i, b"v" * 100)
                     for i in range(150000))      # about 18 MB of head
            send_stream(conn, lines, stop)
        run = self.crawl(self.serve_fault("/heads.html", handler), timeout=120)
        self.assert_survived(run)

    def test_header_line_of_megabytes(self):
        body = b"<html><body>after the long line</body></html>"

        def handler(conn, req, stop):
            conn.sendall(b"HTTP/1.0 200 OK\r\nX-Long: ")
            send_stream(conn, (b"a" * 65536 for _ in range(64)), stop)
            conn.sendall(b"\r\nContent-Type: text/html\r\n\r\n" + body)
        run = self.crawl(self.serve_fault("/long.html", handler), timeout=120)
        self.assert_survived(run)
        # The long line is read in pieces; the head goes on after it and the
        # body is stored whole.
        self.assertEqual(run.saved("long.html"), body)

    def test_connection_reset_in_the_middle_of_the_body(self):
        # A body cut short of its announced length is a broken transfer: no
        # copy is kept (a copy from before stays as it was), the document
        # counts as failed and the logs say so.
        sent = (b"<html><body><a href=\"after.html\">after</a>" + b"y" * 5000)

        def handler(conn, req, stop):
            conn.sendall(HEAD_200 + b"Content-Length: 100000\r\n\r\n" + sent)
            stop.wait(0.3)
            reset(conn)

        def earlier_copy(env, host_dir):
            os.makedirs(os.path.join(env.mirror, host_dir))
            with open(os.path.join(env.mirror, host_dir, "reset.html"), "wb") as f:
                f.write(GOOD)
        for copy in (None, earlier_copy):
            run = self.crawl(self.serve_fault("/reset.html", handler), before=copy,
                             config=["FileOverwrite true"])
            self.assert_survived(run)
            self.assertEqual(run.saved("reset.html"), None if copy is None else GOOD)
            log = run.local_log()
            self.assertRegex(log, r"\*\*\* Broken transfer: \d+ of 100000 bytes received\.  "
                                  r"Document not saved\.")
            self.assertIn("Total URLs failed: 1", log)

    def test_connection_reset_in_a_body_without_a_length(self):
        # Without a length only the end of the stream ends the body: a
        # reset is a broken transfer, requested ahead or not, and the copy
        # from before stays as it was.
        sent = b"<html><body><a href=\"after.html\">after</a>" + b"y" * 5000

        def handler(conn, req, stop):
            # Each piece goes out at once, so that the reset throws nothing
            # away: every byte sent arrives before it.
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.sendall(HEAD_200 + b"\r\n" + sent)
            reset(conn)

        def earlier_copy(env, host_dir):
            os.makedirs(os.path.join(env.mirror, host_dir))
            with open(os.path.join(env.mirror, host_dir, "reset.html"), "wb") as f:
                f.write(GOOD)
        for copy, connections in ((None, 1), (earlier_copy, 1), (None, 4)):
            with self.subTest(copy=copy is not None, connections=connections):
                run = self.crawl(self.serve_fault("/reset.html", handler), before=copy,
                                 config=["FileOverwrite true", "Connections %d" % connections])
                self.assert_survived(run)
                self.assertEqual(run.saved("reset.html"), None if copy is None else GOOD)
                log = run.local_log()
                self.assertIn("<br><font color=red>*** Broken transfer: connection reset after "
                              "%d bytes of the body.  Document not saved.</font>\n" % len(sent), log)
                self.assertIn("Total URLs failed: 1", log)

    def test_binary_garbage_instead_of_http(self):
        rnd = random.Random(1998)
        garbage = bytes(rnd.getrandbits(8) for _ in range(1 << 20))

        def handler(conn, req, stop):
            send_stream(conn, (garbage[i:i + 65536]
                               for i in range(0, len(garbage), 65536)), stop)
        run = self.crawl(self.serve_fault("/garbage.html", handler))
        self.assert_survived(run)
        # Without a status line the answer counts as not found.
        self.assertIsNone(run.saved("garbage.html"))

    def test_status_line_without_a_code(self):
        srv = self.serve_fault("/nocode.html", lambda conn, req, stop: conn.sendall(
            b"HTTP/1.0\r\nContent-Type: text/html\r\n\r\n<html>no code</html>"))
        run = self.crawl(srv)
        self.assert_survived(run)
        self.assertIsNone(run.saved("nocode.html"))


class EndlessBodyTest(HostileCase):
    def test_exit_key_during_an_endless_body(self):
        progress = {"bytes": 0}

        def counting(stop):
            for chunk in endless_stream(stop):
                progress["bytes"] += len(chunk)
                yield chunk

        def handler(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n<html><body>")
            send_stream(conn, counting(stop), stop)

        def press_exit(session):
            end = time.monotonic() + 30
            while progress["bytes"] < (1 << 20) and time.monotonic() < end:
                session.read_for(0.1)
            self.assertGreaterEqual(progress["bytes"], 1 << 20)
            session.send("X")
        srv = self.serve_fault("/endless.html", handler)
        run = self.crawl(srv, timeout=30, during=press_exit)
        self.assert_survived(run, after=False)
        self.assertIn("<br><B>User exit.</B><br>", run.local_log())
        self.assertNotIn("/after.html", srv.paths_requested())


class RedirectionAndChallengeTest(HostileCase):
    def test_redirection_loops_end(self):
        srv = self.serve_fault("/loop1.html", None, extra_paths=("self.html",))
        srv.page("/loop1.html", "", status=302, reason="Found",
                 headers=[("Location", srv.url("/loop2.html"))])
        srv.page("/loop2.html", "", status=302, reason="Found",
                 headers=[("Location", "/loop1.html")])
        srv.page("/self.html", "", status=301, reason="Moved",
                 headers=[("Location", srv.url("/self.html"))])
        run = self.crawl(srv)
        self.assert_survived(run)
        paths = srv.paths_requested()
        for path in ("/loop1.html", "/loop2.html", "/self.html"):
            self.assertEqual(paths.count(path), 1, paths)

    def test_redirection_to_another_host_stays_within_the_host_restriction(self):
        other = HostileServer(host="127.0.0.2")
        try:
            other.page("/elsewhere.html", "<html>elsewhere</html>")
            srv = self.serve_fault("/away.html", None)
            srv.page("/away.html", "", status=302, reason="Found", headers=[
                ("Location", other.url("/elsewhere.html"))])
            run = self.crawl(srv)
        finally:
            other.shutdown()
        self.assert_survived(run)
        self.assertEqual(other.requests, [])
        self.assertIn(other.url("/elsewhere.html"), run.local_log())

    def test_credentials_do_not_follow_a_redirection_to_another_host(self):
        other = HostileServer(host="127.0.0.2")
        try:
            other.page("/elsewhere.html", "<html>elsewhere</html>")
            srv = self.serve_fault("/secret.html", None)

            def secret(conn, req, stop):
                if "authorization: Basic dGVzdDpwdw==" in req.text:
                    conn.sendall(html_response("", 302, "Found", headers=[
                        ("Location", other.url("/elsewhere.html"))]))
                else:
                    conn.sendall(html_response("no", 401, "Unauthorized", headers=[
                        ("WWW-Authenticate", 'Basic realm="area"')]))
            srv.handle("/secret.html", secret)
            run = self.crawl(srv, config=[
                "RestrictHost false", 'Authorize "area" dGVzdDpwdw=='])
        finally:
            other.shutdown()
        self.assert_survived(run)
        self.assertEqual([r.path for r in other.requests], ["/elsewhere.html"])
        self.assertNotIn("authorization", other.requests[0].text.lower())

    def test_challenge_answered_for_ever(self):
        challenge = html_response("no", 401, "Unauthorized", headers=[
            ("WWW-Authenticate", 'Basic realm="endless"')])
        srv = self.serve_fault("/auth.html", None, extra_paths=("auth2.html",))
        srv.fallback(lambda conn, req, stop: conn.sendall(challenge))
        srv.page("/good.html", GOOD)
        srv.page("/after.html", AFTER)
        srv.page("/", start_page("good.html", "auth.html", "auth2.html",
                                 "after.html"))
        run = self.crawl(srv, config=['Authorize "endless" dGVzdDpwdw=='])
        self.assert_survived(run)
        paths = srv.paths_requested()
        # The configured credential is tried once, then the realm is given up.
        self.assertLessEqual(paths.count("/auth.html"), 2, paths)
        self.assertLessEqual(paths.count("/auth2.html"), 2, paths)
        self.assertIn("Authentication failed", run.local_log())


class HugeDocumentsTest(HostileCase):
    def test_robots_file_of_megabytes(self):
        def robots(conn, req, stop):
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                         b"User-agent: crawlmere\nDisallow: /blocked.html\n")
            send_stream(conn, (b"".join(b"Disallow: /p%06d/\n" % i
                                        for i in range(j, j + 1000))
                               for j in range(0, 100000, 1000)), stop)
            # A line of megabytes: its first part is read as a rule, the
            # rest is passed over, and what follows lies past the 2 MiB of
            # robots.txt that are read.
            send_stream(conn, (b"Disallow: /" + b"x" * 65536
                               for _ in range(32)), stop)
            conn.sendall(b"\nUser-agent: *\nDisallow: /\n")
        srv = self.serve_fault("/blocked.html", None)
        srv.page("/blocked.html", "<html>blocked</html>")
        srv.handle("/robots.txt", robots)
        # robots.txt is read for a server met by name.
        run = self.crawl(srv, timeout=120, config=["DNSLookup true"],
                         start="http://localhost:%d/" % srv.port,
                         host_dir="localhost_%d" % srv.port)
        self.assert_survived(run)
        paths = srv.paths_requested()
        self.assertEqual(paths.count("/robots.txt"), 1, paths[:5])
        self.assertNotIn("/blocked.html", paths)
        self.assertIn("<BR>robots.txt restriction: Forbid http://localhost:%d/p099999/*\n"
                      % srv.port, run.local_log())

    def test_page_with_a_hundred_thousand_links(self):
        count = 100000

        def handler(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n<html><body>\n")
            send_stream(conn, (b"".join(b'<a href="l%06d.html">%d</a>\n' % (i, i)
                                        for i in range(j, j + 1000))
                               for j in range(0, count, 1000)), stop)
            conn.sendall(b"</body></html>\n")
        srv = self.serve_fault("/links.html", handler)
        # The links lie one step too deep to be retrieved.
        run = self.crawl(srv, timeout=240, config=["RestrictDepth 2"])
        self.assert_survived(run)
        remote = run.env.read(run.env.mirror, "mapindex.html")
        self.assertIn("l%06d.html" % (count - 1), remote)
        saved = run.saved("links.html")
        self.assertEqual(saved.count(b"<a href="), count)

    def test_tag_that_never_closes(self):
        def handler(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n<html><body><a href=\"x")
            send_stream(conn, (b"b" * 65536 for _ in range(64)), stop)
        run = self.crawl(self.serve_fault("/open.html", handler), timeout=120)
        self.assert_survived(run)

    def test_link_of_sixteen_megabytes_that_never_closes(self):
        # The rest of the page is one tag; it is too long to be held, so its
        # link is not followed and the page is saved as it came, without
        # the tag being kept or copied over and over.
        head = b"<html><body><a href=\"x"
        def handler(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n" + head)
            send_stream(conn, (b"b" * 65536 for _ in range(256)), stop)
        run = self.crawl(self.serve_fault("/open.html", handler), timeout=240)
        self.assert_survived(run)
        self.assertLess(run.peak, 100 * 1024 * 1024)
        saved = run.saved("open.html")
        self.assertEqual(len(saved), len(head) + 16 * 1024 * 1024)
        self.assertEqual(saved, head + b"b" * (16 * 1024 * 1024))
        self.assertIn("Tag of %d bytes copied unread." % (len(head) - 13 + 16 * 1024 * 1024),
                      run.local_log())

    def test_script_entity_that_never_closes(self):
        def handler(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n<html><body><a href=\"&{")
            send_stream(conn, (b"c" * 65536 for _ in range(64)), stop)
        run = self.crawl(self.serve_fault("/entity.html", handler), timeout=120)
        self.assert_survived(run)

    def test_comment_that_never_closes(self):
        def handler(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n<html><body><!-- ")
            send_stream(conn, (b"<a href=\"good.html\">again</a> " * 1000
                               for _ in range(16)), stop)
        run = self.crawl(self.serve_fault("/comment.html", handler), timeout=120)
        self.assert_survived(run)

    def test_deep_nesting(self):
        body = (b"<html><body>" + b"<div><table><tr><td><b><i><ul><li>" * 60000
                + b"deep" + b"</li></ul></i></b></td></tr></table></div>" * 60000
                + b"</body></html>")

        def handler(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n")
            send_stream(conn, (body[i:i + 65536]
                               for i in range(0, len(body), 65536)), stop)
        run = self.crawl(self.serve_fault("/deep.html", handler), timeout=120)
        self.assert_survived(run)
        self.assertEqual(run.saved("deep.html"), body)


class RemoteTextTest(HostileCase):
    """Remote text reaches an application's shell only quoted, and the HTML
    logs only as text."""

    def test_urls_reach_the_shell_quoted_and_the_logs_as_text(self):
        evil = ("/x;touch${IFS}pwned1;`touch${IFS}pwned2`$(touch${IFS}pwned3)"
                "'q'|touch${IFS}pwned4&.html")
        srv = HostileServer()
        srv.page("/", (
            '<html><head><title>Top "quoted" &amp; more</title></head><body>\n'
            '<a href="%s">shell</a>\n'
            "<a href='/a\"onmouseover=\"alert(1)\"x.html'>attribute</a>\n"
            '<a href="/redir.html">moved</a>\n</body></html>') % evil)
        srv.page("/redir.html", "", status=302, reason="Found", headers=[
            ("Location", '/moved"><script>alert(3)</script>.html')])
        srv.fallback(lambda conn, req, stop: conn.sendall(html_response(
            "<html><head><title>inner</title></head><body>ok</body></html>")))
        urls = "urls.txt"   # in the run's working directory
        run = self.crawl(srv, config=["Command_html echo %u >> " + urls])
        self.assertEqual(run.status, 0, run.output[-2000:])
        cwd = run.env.cwd
        self.assertEqual([n for n in os.listdir(cwd) if n.startswith("pwned")], [])
        echoed = run.env.read(cwd, urls).splitlines()
        self.assertIn(srv.url(evil), echoed)
        for name in ("locindex.html", "mapindex.html"):
            log = run.env.read(run.env.mirror, name)
            self.assertNotIn("<script", log.lower(), name)
            # A double quote leaves no attribute: inside a tag it is an
            # entity (as text between tags it is written as it is).
            self.assertIsNone(re.search(r'<[^>]*"onmouseover', log), name)
            self.assertIn("/moved&quot;&gt;&lt;script&gt;alert(3)&lt;/script&gt;.html",
                          log, name)
            # Only what could open markup or leave an attribute is escaped:
            # the title's entity and the URL's ampersand stay as given.
            self.assertIn('Title: <b>Top "quoted" &amp; more</b>', log, name)
        remote = run.env.read(run.env.mirror, "mapindex.html")
        self.assertIn('<a href="%s">' % srv.url(evil), remote)


    def test_url_inside_the_double_quotes_of_a_template_stays_text(self):
        evil = "/a$(touch${IFS}x)`touch${IFS}y`'$(touch${IFS}z)'.html"
        srv = HostileServer()
        srv.page("/", '<html><body><a href="%s">x</a></body></html>' % evil)
        srv.fallback(lambda conn, req, stop: conn.sendall(html_response(
            "<html><body>ok</body></html>")))
        run = self.crawl(srv, config=[
            'Command_url * echo "URL %u" >> urls.txt',
            "Command_html printf '%%s\\n' 'page %u' >> urls.txt"])
        self.assertEqual(run.status, 0, run.output[-2000:])
        cwd = run.env.cwd
        self.assertEqual([n for n in os.listdir(cwd) if n in ("x", "y", "z")], [])
        echoed = run.env.read(cwd, "urls.txt").splitlines()
        self.assertIn("URL " + srv.url(evil), echoed)
        self.assertIn("page " + srv.url(evil), echoed)

# Linux x86-64 numbers of the waits a crawl blocks in while a server thinks.
_WAIT_SYSCALLS = {7, 23, 270, 271}   # poll, select, pselect6, ppoll


class DescriptorTest(HostileCase):
    def test_descriptors_stay_level_over_a_long_crawl(self):
        pages = 500
        samples = {}
        session = {}
        ready = threading.Event()

        def chain(conn, req, stop):
            number = int(req.path[2:-5])
            if number in (10, pages - 1):
                # Sample while crawlmere waits for this very answer.
                ready.wait(10)
                s = session["s"]
                end = time.monotonic() + 5
                while not s.in_syscall(_WAIT_SYSCALLS) and time.monotonic() < end:
                    stop.wait(0.01)
                samples[number] = s.open_descriptors()
            link = b'<a href="c%d.html">next</a>' % (number + 1) if number + 1 < pages else b""
            conn.sendall(html_response(b"<html><body>%d %s</body></html>" % (number, link)))

        srv = HostileServer()
        srv.page("/", start_page("c0.html"))
        srv.fallback(chain)

        def remember(s):
            session["s"] = s
            ready.set()
        run = self.crawl(srv, timeout=240, during=remember)
        self.assertEqual(run.status, 0, run.output[-2000:])
        self.assertLess(run.peak, MEMORY_BOUND)
        self.assertEqual(sorted(samples), [10, pages - 1])
        early, late = samples[10], samples[pages - 1]
        self.assertEqual(len(late), len(early), (early, late))
        self.assertEqual(run.saved("c%d.html" % (pages - 1)),
                         b"<html><body>%d </body></html>" % (pages - 1))


if __name__ == "__main__":
    unittest.main()
