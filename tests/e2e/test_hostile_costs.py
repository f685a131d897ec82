"""Hostile input whose cost once grew without bound: a tag that never
closes, a robots.txt of a hundred thousand wildcard rules, image-map lines
of thousands of points converted to the other format, style sheets of many
megabytes read while ModernLinks is set.

Each run must finish within a generous time limit of the harness (the
earlier forms took minutes), stay within a memory bound, and save what it
saves exactly. A termination signal sent while a huge robots.txt is being
read ends the run at once.
"""

import os
import signal
import threading
import time
import unittest

import test_hostile_servers as hostile
from hostile_server import HostileServer, html_response, send_stream

HEAD_200 = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"


def wildcard_robots(count, sent=None, release=None):
    """A robots.txt handler: rules for all robots, then count lines
    "Disallow: /*zzN" that all share the server's prefix. With release,
    the answer is held open after its last line until release is set."""
    def handler(conn, req, stop):
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                     b"User-agent: *\n")
        send_stream(conn, (b"".join(b"Disallow: /*zz%d\n" % i
                                    for i in range(j, min(j + 5000, count)))
                           for j in range(0, count, 5000)), stop)
        if sent is not None:
            sent.set()
        while release is not None and not release.is_set() and not stop.is_set():
            release.wait(0.1)
    return handler


class CostCase(hostile.HostileCase):
    def serve(self, *paths):
        srv = HostileServer()
        srv.page("/", hostile.start_page("good.html", *paths, "after.html"))
        srv.page("/good.html", hostile.GOOD)
        srv.page("/after.html", hostile.AFTER)
        return srv


class LongTagTest(CostCase):
    def test_tag_of_many_megabytes_is_copied_without_being_held(self):
        head = b"<html><body><a "
        size = 128 * 1024 * 1024

        def handler(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n" + head)
            send_stream(conn, (b"x" * 65536 for _ in range(size // 65536)), stop)
        srv = self.serve("open.html")
        srv.handle("/open.html", handler)
        run = self.crawl(srv, timeout=120)
        self.assert_survived(run)
        # Held whole, the tag alone would take more than the body's size.
        self.assertLess(run.peak, size)
        saved = run.saved("open.html")
        self.assertEqual(len(saved), len(head) + size)
        self.assertTrue(saved == head + b"x" * size)
        self.assertIn("Tag of %d bytes copied unread." % (2 + size), run.local_log())


class LongStyleSheetTest(CostCase):
    """A style sheet is read in pieces: its references are rewritten from
    the first to the last, and memory does not follow its size."""

    # 64 bytes of rules, comments and strings without references, sent
    # 64 KiB at a time, 128 MiB in all.
    LINE = b"h1 { color: red } /* no url(x.png) */ p { content: \"a;b\" }     \n"
    BLOCK = LINE * 1024
    SIZE = 128 * 1024 * 1024

    @staticmethod
    def sheet_parts(base, img):
        """The sheet's first and last bytes, around SIZE bytes of rules,
        with its references written from base (the style sheet's place)
        and img (the images' folder)."""
        first = ("@import url(%sbase.css);\nbody{background:url('%sfirst.png')}\n"
                 % (base, img)).encode()
        last = ("\nfooter{background:url( %slast.png )}\n" % img).encode()
        return first, last

    def stream(self, head, first, last):
        def handler(conn, req, stop):
            conn.sendall(head + first)
            send_stream(conn, (self.BLOCK for _ in range(self.SIZE // len(self.BLOCK))), stop)
            conn.sendall(last)
        return handler

    def serve_sheet(self):
        srv = self.serve("css/big.css")
        srv.raw("/css/base.css", html_response(b"p{}", content_type="text/css"))
        for name in ("first", "last"):
            srv.raw("/img/%s.png" % name, html_response(b"PNG", content_type="image/png"))
        first, last = self.sheet_parts(srv.url("/css/"), srv.url("/img/"))
        head = b"HTTP/1.0 200 OK\r\nContent-Type: text/css\r\n\r\n"
        srv.handle("/css/big.css", self.stream(head, first, last))
        return srv

    def check_run(self, srv, run, name, saved_parts, before=b"", after=b""):
        self.assert_survived(run)
        # Held whole, the sheet and its rewritten copy took twice its size.
        self.assertLess(run.peak, self.SIZE)
        first, last = saved_parts
        saved = run.saved(name)
        self.assertIsNotNone(saved)
        prefix = before + first
        suffix = last + after
        self.assertEqual(len(saved), len(prefix) + self.SIZE + len(suffix))
        self.assertEqual(saved[:len(prefix)], prefix)
        self.assertEqual(saved[-len(suffix):], suffix)
        self.assertTrue(saved[len(prefix):-len(suffix)] == self.BLOCK * (self.SIZE // len(self.BLOCK)))
        paths = srv.paths_requested()
        for path in ("/css/base.css", "/img/first.png", "/img/last.png"):
            self.assertIn(path, paths)
        self.assertNotIn("not followed", run.local_log())

    def test_a_style_sheet_document_of_many_megabytes_is_rewritten_in_pieces(self):
        srv = self.serve_sheet()
        run = self.crawl(srv, timeout=120, config=["ModernLinks true"])
        # The absolute links become relative to the copy.
        self.check_run(srv, run, "css/big.css", self.sheet_parts("", "../img/"))

    def test_a_style_element_of_many_megabytes_is_rewritten_in_pieces(self):
        srv = self.serve("styled.html")
        for path in ("/css/base.css", "/img/first.png", "/img/last.png"):
            srv.raw(path, html_response(b"x", content_type="text/plain"))
        first, last = self.sheet_parts(srv.url("/css/"), srv.url("/img/"))
        before = b"<html><head><style type=\"text/css\">"
        after = b"</style></head><body>styled</body></html>"
        srv.handle("/styled.html", self.stream(HEAD_200 + b"\r\n" + before, first, last + after))
        run = self.crawl(srv, timeout=120, config=["ModernLinks true"])
        self.check_run(srv, run, "styled.html", self.sheet_parts("css/", "img/"), before, after)


class RobotsRulesTest(CostCase):
    def test_a_hundred_thousand_wildcard_rules_are_read_and_obeyed(self):
        count = 100000
        srv = self.serve("p/azz%d" % (count - 1), "p/azz")
        srv.page("/p/azz%d" % (count - 1), "<html>barred</html>")
        srv.page("/p/azz", "<html>free</html>")
        srv.handle("/robots.txt", wildcard_robots(count))
        # robots.txt is read for a server met by name. Quadratic insertion
        # took minutes here.
        run = self.crawl(srv, timeout=120, config=["DNSLookup true"],
                         start="http://localhost:%d/" % srv.port,
                         host_dir="localhost_%d" % srv.port)
        self.assert_survived(run)
        paths = srv.paths_requested()
        self.assertEqual(paths.count("/robots.txt"), 1, paths[:5])
        self.assertIn("/p/azz", paths)
        self.assertNotIn("/p/azz%d" % (count - 1), paths)
        log = run.local_log()
        self.assertIn("<BR>robots.txt restriction: Disallow http://localhost:%d/*zz%d\n"
                      % (srv.port, count - 1), log)

    def test_termination_while_rules_are_read_ends_the_run_at_once(self):
        # Far more rules than can be read in the time allowed for the end.
        # Only the first 2 MiB of a robots.txt are read, too short a time to
        # aim a signal at, so the answer is held open until the signal has
        # been sent: the run is still fetching the rules (the reading's own
        # check of a pending signal is in the unit tests).
        count = 2000000
        sent = threading.Event()
        release = threading.Event()
        srv = self.serve("p/a.html")
        srv.handle("/robots.txt", wildcard_robots(count, sent, release))

        def terminate(session):
            # The screen is read meanwhile, so that the program never waits
            # on a full terminal.
            end = time.monotonic() + 120
            while not sent.is_set() and time.monotonic() < end:
                session.read_for(0.1)
            self.assertTrue(sent.is_set())
            session.read_for(0.5)
            os.kill(session.proc.pid, signal.SIGTERM)
            release.set()
        run = self.crawl(srv, timeout=20, config=["DNSLookup true"],
                         start="http://localhost:%d/" % srv.port,
                         host_dir="localhost_%d" % srv.port, during=terminate)
        self.assertEqual(run.status, signal.SIGTERM)
        log = run.local_log()
        self.assertIn("Aborting.", log)
        self.assertNotIn("/*zz%d\n" % (count - 1), log)
        self.assertNotIn("/p/a.html", srv.paths_requested())


class ImageMapTest(CostCase):
    def test_long_map_lines_are_converted_to_cern(self):
        # Words of one character, as many as a line can hold.
        points = 4000
        lines = 2000
        line = b"rect t.html " + b" ".join([b"1"] * points) + b"\n"
        srv = HostileServer()
        srv.page("/", '<html><body><a href="good.html">g</a>'
                      '<a href="imagemap/big.map"><img src="m.gif" ismap></a>'
                      '<a href="after.html">a</a></body></html>')
        srv.page("/good.html", hostile.GOOD)
        srv.page("/after.html", hostile.AFTER)
        srv.page("/t.html", "<html>target</html>")
        srv.raw("/m.gif", b"HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a")
        srv.raw("/big.map", b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                + line * lines)
        # Converted word by word, these lines took minutes.
        run = self.crawl(srv, timeout=60, config=["MapType cern"])
        self.assert_survived(run)
        saved = run.saved("big.map").split(b"\n")
        self.assertEqual(len(saved), lines + 1)
        first = saved[0]
        self.assertTrue(first.startswith(b"rect  " + b" ".join([b"(1)"] * points) + b" "),
                        first[:80])
        self.assertTrue(first.endswith(b"t.html"), first[-80:])
        self.assertEqual(set(saved[:-1]), {first})


class LargestDocumentTest(CostCase):
    BIG = b"<html><body>" + b"b" * (3 * 1024 * 1024) + b"</body></html>"

    def serve_sizes(self):
        def endless(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n<html><body>")
            send_stream(conn, hostile.endless_stream(stop), stop)
        srv = self.serve("endless.html", "big.html")
        srv.handle("/endless.html", endless)
        srv.page("/big.html", self.BIG)
        return srv

    def test_a_set_limit_abandons_larger_transfers(self):
        srv = self.serve_sizes()
        run = self.crawl(srv, timeout=60, config=["MaxDocumentSize 4000000"])
        self.assert_survived(run)
        self.assertIsNone(run.saved("endless.html"))
        self.assertEqual(run.saved("big.html"), self.BIG)
        log = run.local_log()
        self.assertEqual(log.count("*** Broken transfer: "), 1)
        self.assertIn("*** Broken transfer: document larger than 4000000 bytes.  Document not saved.", log)

    def test_a_cut_document_with_an_announced_length_is_reported_once(self):
        srv = self.serve_sizes()
        srv.page("/endless.html", "<html>ends</html>")
        run = self.crawl(srv, timeout=60, config=["MaxDocumentSize 1000000"])
        self.assert_survived(run)
        self.assertIsNone(run.saved("big.html"))
        log = run.local_log()
        self.assertEqual(log.count("*** Broken transfer: "), 1, log)
        self.assertIn("*** Broken transfer: document larger than 1000000 bytes.", log)

    def test_without_a_limit_a_large_document_is_saved_whole(self):
        srv = self.serve_sizes()
        srv.page("/endless.html", "<html>ends</html>")
        run = self.crawl(srv, timeout=60)
        self.assert_survived(run)
        self.assertEqual(run.saved("big.html"), self.BIG)
        self.assertNotIn("Broken transfer", run.local_log())


if __name__ == "__main__":
    unittest.main()
