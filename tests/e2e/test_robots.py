"""robots.txt as servers write it today, and as an attacker might.

Records that carry lines of today's format (Allow:, Crawl-delay:, Sitemap:)
keep their Disallow rules, so the pages they disallow are not fetched. A
robots.txt of a million rules is read only up to its first 2 MiB: the run
stays within five times the file's size in peak memory.
"""

import os
import unittest

import test_hostile_servers as hostile
from hostile_server import HostileServer, send_stream

PLAIN_200 = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"


class RobotsCase(hostile.HostileCase):
    def serve(self, *paths):
        srv = HostileServer()
        srv.page("/", hostile.start_page("good.html", *paths, "after.html"))
        srv.page("/good.html", hostile.GOOD)
        srv.page("/after.html", hostile.AFTER)
        for path in paths:
            srv.page("/" + path, "<html>%s</html>" % path)
        return srv

    def crawl_by_name(self, srv, **kwargs):
        # robots.txt is read for a server met by name.
        return self.crawl(srv, config=["DNSLookup true"],
                          start="http://localhost:%d/" % srv.port,
                          host_dir="localhost_%d" % srv.port, **kwargs)


class TodaysRecordsTest(RobotsCase):
    def test_pages_disallowed_after_todays_lines_are_not_fetched(self):
        srv = self.serve("public/q.html", "private/p.html", "slow/s.html", "other.html")
        srv.raw("/robots.txt", PLAIN_200 +
                b"User-agent: *\n"
                b"Allow: /public/\n"
                b"Crawl-delay: 10\n"
                b"Disallow: /private/\n"
                b"Sitemap: http://localhost/sitemap.xml\n"
                b"Disallow: /slow/\n"
                b"\n"
                b"User-agent: other\n"
                b"Disallow: /\n")
        run = self.crawl_by_name(srv)
        self.assert_survived(run)
        paths = srv.paths_requested()
        self.assertEqual(paths.count("/robots.txt"), 1, paths)
        self.assertNotIn("/private/p.html", paths)
        self.assertNotIn("/slow/s.html", paths)
        self.assertIn("/public/q.html", paths)
        self.assertIn("/other.html", paths)
        log = run.local_log()
        for path in ("private", "slow"):
            self.assertIn("<BR>robots.txt restriction: Disallow http://localhost:%d/%s/*\n"
                          % (srv.port, path), log)
        self.assertEqual(log.count("robots.txt restriction:"), 2, log)


class MillionRulesTest(RobotsCase):
    def test_a_million_rules_cost_less_than_five_times_the_file(self):
        count = 1000000
        head = b"User-agent: *\n"
        size = len(head) + count * len(b"Disallow: /p0000000/\n")

        def robots(conn, req, stop):
            conn.sendall(PLAIN_200 + head)
            send_stream(conn, (b"".join(b"Disallow: /p%07d/\n" % i
                                        for i in range(j, j + 10000))
                               for j in range(0, count, 10000)), stop)
        first, last = "p0000001/a.html", "p%07d/a.html" % (count - 1)
        srv = self.serve(first, last)
        srv.handle("/robots.txt", robots)
        run = self.crawl_by_name(srv, timeout=120)
        self.assert_survived(run)
        # Under AddressSanitizer every allocation carries red zones and
        # shadow memory: there the common bound of assert_survived holds
        # (the rules all held once took 657 MB).
        if "ASAN_OPTIONS" not in os.environ:
            self.assertLess(run.peak, 5 * size)
        paths = srv.paths_requested()
        self.assertEqual(paths.count("/robots.txt"), 1, paths[:5])
        # A rule in the first 2 MiB is obeyed; one after it was never read.
        self.assertNotIn("/" + first, paths)
        self.assertIn("/" + last, paths)
        log = run.local_log()
        self.assertIn("<BR>robots.txt restriction: Disallow http://localhost:%d/p0000001/*\n"
                      % srv.port, log)
        self.assertNotIn("/p%07d/*\n" % (count - 1), log)
        self.assertEqual(log.count("<BR>robots.txt read up to its first 2097152 bytes: "
                                   "the rest is passed over.\n"), 1)


if __name__ == "__main__":
    unittest.main()
