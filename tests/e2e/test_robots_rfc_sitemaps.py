"""RobotsRfc and Sitemaps, each on and off, against a server on 127.0.0.1.

With RobotsRfc, robots.txt is read as RFC 9309 says: the longest matching
rule decides (an Allow inside a disallowed directory lets its pages in),
"$" anchors a pattern at the end, a 5xx answer disallows the whole server
and Crawl-delay paces the requests to it. With Sitemaps, pages that only a
sitemap lists (through robots.txt Sitemap lines, an index file, a gzip file
or /sitemap.xml) are fetched as links of the starting document.
"""

import gzip
import threading
import time
import unittest

import test_hostile_servers as hostile
from hostile_server import HostileServer, html_response

PLAIN_200 = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
NS = "http://www.sitemaps.org/schemas/sitemap/0.9"


def url_set(*urls):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<urlset xmlns="%s">\n%s</urlset>\n'
            % (NS, "".join("  <url><loc>%s</loc></url>\n" % u for u in urls))).encode()


def sitemap_index(*urls):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<sitemapindex xmlns="%s">\n%s</sitemapindex>\n'
            % (NS, "".join("  <sitemap><loc>%s</loc></sitemap>\n" % u for u in urls))).encode()


class Case(hostile.HostileCase):
    def serve(self, *paths):
        srv = HostileServer()
        srv.page("/", hostile.start_page("good.html", *paths, "after.html"))
        srv.page("/good.html", hostile.GOOD)
        srv.page("/after.html", hostile.AFTER)
        for path in paths:
            srv.page("/" + path.split("?")[0], "<html>%s</html>" % path)
        return srv

    def crawl_by_name(self, srv, config=(), **kwargs):
        # robots.txt is read for a server met by name.
        return self.crawl(srv, config=["DNSLookup true"] + list(config),
                          start="http://localhost:%d/" % srv.port,
                          host_dir="localhost_%d" % srv.port, **kwargs)


class RobotsRfcTest(Case):
    ROBOTS = (b"User-agent: *\n"
              b"Disallow: /docs/\n"
              b"Allow: /docs/public/\n"
              b"Disallow: /*.pdf$\n"
              b"\n"
              b"User-agent: otherbot\n"
              b"Disallow: /\n")
    PAGES = ("docs/private.html", "docs/public/open.html", "paper.pdf", "report.pdf?download")

    def test_longest_match_decides_with_robots_rfc(self):
        srv = self.serve(*self.PAGES)
        srv.raw("/robots.txt", PLAIN_200 + self.ROBOTS)
        run = self.crawl_by_name(srv, ["RobotsRfc true"])
        self.assert_survived(run)
        paths = srv.paths_requested()
        self.assertEqual(paths.count("/robots.txt"), 1, paths)
        self.assertNotIn("/docs/private.html", paths)
        self.assertIn("/docs/public/open.html", paths)
        self.assertNotIn("/paper.pdf", paths)
        self.assertIn("/report.pdf?download", paths)
        log = run.local_log()
        base = "http://localhost:%d" % srv.port
        for line in ("Disallow %s/docs/" % base, "Allow %s/docs/public/" % base,
                     "Disallow %s/*.pdf$" % base):
            self.assertIn("<BR>robots.txt rule: %s\n" % line, log)
        self.assertNotIn("robots.txt restriction:", log)

    def test_default_reading_is_unchanged(self):
        srv = self.serve(*self.PAGES)
        srv.raw("/robots.txt", PLAIN_200 + self.ROBOTS)
        run = self.crawl_by_name(srv)
        self.assert_survived(run)
        paths = srv.paths_requested()
        # The record's Disallow lines are rules; its Allow line is not read.
        self.assertNotIn("/docs/private.html", paths)
        self.assertNotIn("/docs/public/open.html", paths)
        log = run.local_log()
        self.assertIn("<BR>robots.txt restriction: Disallow http://localhost:%d/docs/*\n" % srv.port, log)
        self.assertNotIn("robots.txt rule:", log)

    def test_server_error_for_robots_txt_disallows_the_server(self):
        for rfc in (True, False):
            with self.subTest(robots_rfc=rfc):
                srv = self.serve("page.html")
                srv.raw("/robots.txt", b"HTTP/1.0 503 Service Unavailable\r\n\r\nbusy\n")
                run = self.crawl_by_name(srv, ["RobotsRfc %s" % rfc])
                paths = srv.paths_requested()
                log = run.local_log()
                if rfc:
                    # Not even the starting page is fetched.
                    self.assertEqual(paths, ["/robots.txt"])
                    self.assertIn("<BR>robots.txt of http://localhost:%d/robots.txt answered 503: "
                                  "nothing of this server is fetched in this run.\n" % srv.port, log)
                    self.assertNotEqual(run.status, 0)
                else:
                    self.assert_survived(run)
                    self.assertIn("/page.html", paths)

    def test_missing_robots_txt_allows_everything(self):
        srv = self.serve("docs/private.html")
        srv.raw("/robots.txt", b"HTTP/1.0 404 Not Found\r\n\r\n")
        run = self.crawl_by_name(srv, ["RobotsRfc true"])
        self.assert_survived(run)
        self.assertIn("/docs/private.html", srv.paths_requested())

    def test_crawl_delay_paces_the_requests_to_the_server(self):
        srv = self.serve("a.html", "b.html")
        srv.raw("/robots.txt", PLAIN_200 + b"User-agent: *\nCrawl-delay: 1\n")
        arrivals = []
        lock = threading.Lock()

        def timed(body):
            data = html_response(body)

            def handler(conn, req, stop):
                with lock:
                    arrivals.append(time.monotonic())
                conn.sendall(data)
            return handler
        for path, body in (("/", hostile.start_page("good.html", "a.html", "b.html", "after.html")),
                           ("/good.html", hostile.GOOD), ("/a.html", b"<html>a</html>"),
                           ("/b.html", b"<html>b</html>"), ("/after.html", hostile.AFTER)):
            srv.handle(path, timed(body))
        run = self.crawl_by_name(srv, ["RobotsRfc true"])
        self.assert_survived(run)
        self.assertIn("<BR>robots.txt Crawl-delay: 1 seconds between requests to http://localhost:%d\n"
                      % srv.port, run.local_log())
        self.assertEqual(len(arrivals), 5)
        # A lower bound only: a busy machine can only make the gaps longer.
        gaps = [later - earlier for earlier, later in zip(arrivals, arrivals[1:])]
        self.assertGreaterEqual(min(gaps), 0.99, gaps)


class SitemapsTest(Case):
    def serve_sitemaps(self):
        srv = self.serve()
        base = "http://localhost:%d" % srv.port
        srv.raw("/robots.txt", PLAIN_200 +
                ("User-agent: *\nDisallow: /private/\n"
                 "Sitemap: %s/maps/index.xml\n"
                 "Sitemap: %s/maps/bad.xml\n" % (base, base)).encode())
        srv.page("/maps/index.xml", sitemap_index(base + "/maps/pages.xml", base + "/maps/more.xml.gz"),
                 content_type="application/xml")
        srv.page("/maps/pages.xml", url_set(base + "/only-in-sitemap.html", base + "/good.html",
                                            base + "/private/secret.html"),
                 content_type="application/xml")
        srv.page("/maps/more.xml.gz", gzip.compress(url_set(base + "/gz-only.html",
                                                            "http://127.0.0.1:9/x.html")),
                 content_type="application/x-gzip")
        srv.page("/maps/bad.xml", b"<urlset><url><loc>" + base.encode() + b"/never.html</loc></url>",
                 content_type="application/xml")
        srv.page("/sitemap.xml", url_set(base + "/guessed.html"), content_type="application/xml")
        for path in ("only-in-sitemap.html", "gz-only.html", "guessed.html", "never.html",
                     "private/secret.html"):
            srv.page("/" + path, "<html>%s</html>" % path)
        return srv

    def test_pages_only_a_sitemap_lists_are_fetched_with_sitemaps(self):
        srv = self.serve_sitemaps()
        run = self.crawl_by_name(srv, ["Sitemaps true"])
        self.assert_survived(run)
        paths = srv.paths_requested()
        for path in ("/maps/index.xml", "/maps/pages.xml", "/maps/more.xml.gz", "/maps/bad.xml",
                     "/sitemap.xml", "/only-in-sitemap.html", "/gz-only.html", "/guessed.html"):
            self.assertEqual(paths.count(path), 1, (path, paths))
        # Every restriction applies: robots.txt, and the host restriction;
        # a malformed sitemap gives nothing.
        for path in ("/private/secret.html", "/never.html"):
            self.assertNotIn(path, paths)
        self.assertEqual(paths.count("/good.html"), 1, paths)
        self.assertEqual(run.saved("only-in-sitemap.html"), b"<html>only-in-sitemap.html</html>")
        self.assertEqual(run.saved("gz-only.html"), b"<html>gz-only.html</html>")
        log = run.local_log()
        base = "http://localhost:%d" % srv.port
        for line in ("%s/maps/index.xml: an index of 2 sitemaps" % base,
                     "%s/maps/pages.xml: 3 URLs" % base,
                     "%s/maps/more.xml.gz: 2 URLs" % base,
                     "%s/sitemap.xml: 1 URL" % base):
            self.assertIn("<BR>Sitemap %s\n" % line, log)
        self.assertEqual(log.count("<BR>Sitemap %s/maps/bad.xml: skipped: malformed XML" % base), 1, log)
        # The sitemap's pages are links of the starting document: listed in
        # its entry, and referred to by it.
        start = log.index("<b>/localhost_%d/index.html</b></a>\n" % srv.port)
        entry = log[start:log.index("</ol>", start)]
        for page in ("only-in-sitemap", "gz-only", "guessed"):
            self.assertIn('<li>Link: <a href="#/localhost_%d/%s.html">' % (srv.port, page), entry)
        # Another port of the same address (no name looked up): listed as
        # a refused link, under the server's first name.
        self.assertIn('<li>Link: <a href="http://localhost:9/x.html">', entry)
        self.assertIn("First found at depth 2 by <a href=\"#/localhost_%d/index.html\">" % srv.port,
                      log[log.index('<a name="/localhost_%d/gz-only.html">' % srv.port):])

    def test_sitemaps_are_not_read_without_the_setting(self):
        srv = self.serve_sitemaps()
        run = self.crawl_by_name(srv)
        self.assert_survived(run)
        paths = srv.paths_requested()
        for path in ("/maps/index.xml", "/sitemap.xml", "/only-in-sitemap.html", "/gz-only.html",
                     "/guessed.html"):
            self.assertNotIn(path, paths)
        self.assertNotIn("Sitemap", run.local_log())

    def test_a_missing_sitemap_xml_says_nothing(self):
        srv = self.serve()
        run = self.crawl_by_name(srv, ["Sitemaps true"])
        self.assert_survived(run)
        self.assertIn("/sitemap.xml", srv.paths_requested())
        self.assertNotIn("<BR>Sitemap", run.local_log())


if __name__ == "__main__":
    unittest.main()
