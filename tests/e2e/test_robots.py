"""robots.txt as servers write it today, and as an attacker might.

Records that carry lines of today's format (Allow:, Crawl-delay:, Sitemap:)
keep their Disallow rules, so the pages they disallow are not fetched.
"""

import unittest

import test_hostile_servers as hostile
from hostile_server import HostileServer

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


if __name__ == "__main__":
    unittest.main()
