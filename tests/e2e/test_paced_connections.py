"""With RateLimits, a pause between requests (Sleep, or a server's
Crawl-delay) is kept per server and requests still go ahead with
Connections 4: two name-based virtual hosts of nginx, each refusing with
429 (limit_req, keyed by the host) any request that comes sooner than half
the pause after the one before it to the same host, are mirrored whole with
no request refused; each document is asked for once, as in the run on one
connection, and both runs store the same tree. Names are looked up inside a
loopback-only namespace."""

import os
import re
import shutil
import tempfile
import unittest

import netns
from crawl_env import CrawlEnv
from nginx_server import NginxServer, find_nginx, write_site

HOSTS = "127.0.0.1 localhost site.test other.test\n"
HERE = os.path.dirname(os.path.abspath(__file__))
COUNT = 5
# site.test: half a second between two requests at the least, where the
# crawl keeps a whole one (Sleep 1); other.test: one second, where the crawl
# keeps two (its Crawl-delay) or one. Each host logs to a file of its own.
ZONES = ("    limit_req_zone $host zone=half:1m rate=2r/s;\n"
         "    limit_req_zone $host zone=whole:1m rate=1r/s;\n")


def limited(zone, log):
    return ("        limit_req zone=%s;\n        limit_req_status 429;\n"
            "        access_log %s;\n" % (zone, log))


def index(port):
    # The pages of the two hosts alternate in the crawl order.
    links = []
    for i in range(1, COUNT + 1):
        links.append('<a href="page%d.html">s%d</a>' % (i, i))
        links.append('<a href="http://other.test:%d/page%d.html">o%d</a>' % (port, i, i))
    return "<html><body>%s</body></html>\n" % "\n".join(links)


def set_up(self):
    if find_nginx() is None:
        self.skipTest("nginx is not installed")
    self.env = CrawlEnv()
    self.addCleanup(self.env.cleanup)
    sites = tempfile.mkdtemp(dir=self.env.root)
    self.site, self.other = os.path.join(sites, "site"), os.path.join(sites, "other")
    self.logs = {"site.test": os.path.join(sites, "site.log"), "other.test": os.path.join(sites, "other.log")}
    self.srv = NginxServer([("site.test", self.site, limited("half", self.logs["site.test"])),
                            ("other.test", self.other, limited(self.other_zone, self.logs["other.test"]))],
                           http=ZONES)
    self.addCleanup(self.srv.close)
    pages = {"page%d.html" % i: "<html><body>PAGE %d</body></html>\n" % i
             for i in range(1, COUNT + 1)}
    write_site(self.site, dict(pages, **{"index.html": index(self.srv.port),
                                         "robots.txt": "User-agent: *\nDisallow:\n"}))
    write_site(self.other, dict(pages, **{"robots.txt": self.other_robots}))


def requests_by_host(logs):
    """host -> [(path, status)] in the order nginx logged them."""
    seen = {}
    for host, log in logs.items():
        with open(log) as f:
            for line in f:
                m = re.search(r'"GET (\S+) HTTP/[\d.]+" (\d{3}) ', line)
                if m:
                    seen.setdefault(host, []).append((m.group(1), int(m.group(2))))
    return seen


class PacedRuns:
    other_robots = "User-agent: *\nDisallow:\n"
    other_zone = "half"

    def crawl(self, extra):
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "RestrictDepth 0", "RestrictHost false",
            "VirtualHosts true", "RateLimits true",
            *extra, "add http://site.test:%d/" % self.srv.port])
        code, out, err = self.env.run_plain(cfg, None, timeout=200)
        self.assertEqual(code, 0, err)
        return requests_by_host(self.logs), out.decode("latin-1")

    def tree(self):
        files = {}
        for directory, _, names in os.walk(self.env.mirror):
            for name in names:
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, self.env.mirror)
                if rel.count(os.sep) == 0:
                    continue  # the run's own logs and reports
                with open(path, "rb") as f:
                    files[rel] = f.read()
        return files

    def assert_paced_whole_mirror(self, requests, out):
        pages = sorted(["/"] + ["/page%d.html" % i for i in range(1, COUNT + 1)])
        self.assertEqual(sorted(p for p, _ in requests["site.test"] if p != "/robots.txt"),
                         pages, requests)
        self.assertEqual(sorted(p for p, _ in requests["other.test"] if p != "/robots.txt"),
                         pages[1:], requests)
        # Nothing came sooner than the server allows: no 429 at all.
        for host, seen in requests.items():
            self.assertEqual([s for _, s in seen if s != 200], [], (host, seen))
        self.assertNotIn(" retry ", out)

    def run_both(self, extra):
        """The run on one connection, then on four: the same requests (each
        document once) and the same tree."""
        trees = []
        for connections in ("1", "4"):
            with self.subTest(connections=connections):
                requests, out = self.crawl(extra + ["Connections " + connections])
                self.assert_paced_whole_mirror(requests, out)
                trees.append(self.tree())
                shutil.rmtree(self.env.mirror)
                for log in self.logs.values():
                    open(log, "w").close()
        self.assertEqual(trees[0], trees[1])


class PacedSleepTest(PacedRuns, unittest.TestCase):

    @netns.in_namespace(HOSTS, HERE, set_up)
    def test_sleep_is_kept_per_server_with_four_connections(self):
        self.run_both(["Sleep 1"])


class PacedCrawlDelayTest(PacedRuns, unittest.TestCase):
    # other.test asks for two seconds between requests and refuses any
    # sooner than one; site.test keeps Sleep.
    other_robots = "User-agent: *\nCrawl-delay: 2\nDisallow:\n"
    other_zone = "whole"

    @netns.in_namespace(HOSTS, HERE, set_up)
    def test_a_crawl_delay_is_kept_for_its_server_with_four_connections(self):
        self.run_both(["Sleep 1", "RobotsRfc true", "Exclusion true"])


if __name__ == "__main__":
    unittest.main()
