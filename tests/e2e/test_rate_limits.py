"""A server that limits the rate of requests (nginx's limit_req: above five
requests a second, one of slack aside, it answers 429, or 503, with or
without Retry-After).
Without RateLimits those answers are failed documents, as they always were;
with it each is asked again after the wait the server names, or a growing
back-off, so the whole site is mirrored, and no document is ever refused
twice in a row when the server's wait is kept; with requests sent ahead
(Connections), a busy server gets a growing pause of its own."""

import os
import re
import tempfile
import unittest

from crawl_env import CrawlEnv
from nginx_server import NginxServer, find_nginx, write_site

PAGES = ["page%d.html" % i for i in range(1, 9)]
SITE = dict({
    "index.html": "<html><body>%s<img src=\"logo.gif\"></body></html>\n"
                  % "".join('<a href="%s">%s</a>\n' % (p, p) for p in PAGES),
    "logo.gif": "GIF89a",
    "robots.txt": "User-agent: *\nDisallow:\n",
}, **{p: "<html><body>TEXT OF %s</body></html>\n" % p for p in PAGES})
ALL_FILES = ["index.html", "logo.gif"] + PAGES

ZONE = "    limit_req_zone $binary_remote_addr zone=pace:1m rate=5r/s;\n"


def limited(status, retry_after):
    # One request of slack: nginx stamps every request it takes in one turn
    # of its event loop with the same time, so on a busy machine two
    # requests sent a pause apart can reach it as one burst.
    extra = "        limit_req zone=pace burst=1 nodelay;\n        limit_req_status %d;\n" % status
    if retry_after is not None:
        extra += "        add_header Retry-After %s always;\n" % retry_after
    return extra


def statuses_by_path(access_log):
    """path -> the statuses of its requests, in the order nginx answered."""
    seen = {}
    for line in access_log:
        m = re.search(r'"GET (\S+) HTTP/[\d.]+" (\d{3}) ', line)
        if m:
            seen.setdefault(m.group(1), []).append(int(m.group(2)))
    return seen


class RateLimitTest(unittest.TestCase):

    def setUp(self):
        if find_nginx() is None:
            self.skipTest("nginx is not installed")
        self.env = CrawlEnv()
        self.addCleanup(self.env.cleanup)
        self.root = tempfile.mkdtemp(dir=self.env.root)
        write_site(self.root, SITE)

    def crawl(self, status, retry_after, extra):
        srv = NginxServer([("localhost", self.root, limited(status, retry_after))], http=ZONE)
        self.addCleanup(srv.close)
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            *extra, "add http://localhost:%d/" % srv.port])
        code, out, err = self.env.run_plain(cfg, srv, timeout=120)
        self.assertEqual(code, 0, err)
        site = os.path.join(self.env.mirror, "localhost_%d" % srv.port)
        stored = sorted(f for f in ALL_FILES if os.path.exists(os.path.join(site, f)))
        remote = self.env.read(self.env.mirror, "mapindex.html")
        local = self.env.read(self.env.mirror, "locindex.html")
        return (stored, statuses_by_path(srv.access_log()), out.decode("latin-1"),
                remote, local)

    def assert_whole_site(self, stored, requests):
        self.assertEqual(stored, sorted(ALL_FILES), requests)
        for path, statuses in requests.items():
            self.assertEqual(statuses[-1] if path != "/robots.txt" else 200, 200, (path, statuses))

    def test_without_the_setting_refusals_are_failed_documents(self):
        stored, requests, out, remote, _ = self.crawl(429, "1", [])
        # Every path was asked once; the refused ones are bad URLs.
        self.assertTrue(all(len(s) == 1 for s in requests.values()), requests)
        refused = [p for p, s in requests.items() if s == [429] and p != "/robots.txt"]
        self.assertTrue(refused, requests)
        self.assertLess(len(stored), len(ALL_FILES))
        self.assertIn("429 http://localhost:", out)
        self.assertIn("not stored: bad URL", out)
        self.assertNotIn("Server busy", remote)
        self.assertNotIn(" retry ", out)

    def test_with_the_setting_the_wait_asked_for_gives_the_whole_site(self):
        stored, requests, out, remote, local = self.crawl(429, "1", ["RateLimits true"])
        self.assert_whole_site(stored, requests)
        self.assertTrue(any(429 in s for s in requests.values()), requests)
        # No document is refused twice in a row when the wait is kept.
        for path, statuses in requests.items():
            pairs = zip(statuses, statuses[1:])
            self.assertNotIn((429, 429), list(pairs), (path, statuses))
        retries = sum(s.count(429) for p, s in requests.items() if p != "/robots.txt")
        self.assertEqual(out.count(" retry 1 of 3 in 1 s, as the server asks"), retries, out)
        self.assertEqual(remote.count("Server busy (429): retry 1 of 3 in 1 second, as the server asks."),
                         retries, remote)
        self.assertEqual(local.count("Server busy (429): retry 1 of 3 in 1 second, as the server asks."),
                         retries, local)
        self.assertNotIn("bad URL", out)

    def test_without_retry_after_the_crawl_backs_off(self):
        stored, requests, out, remote, _ = self.crawl(503, None, ["RateLimits true"])
        self.assert_whole_site(stored, requests)
        self.assertTrue(any(503 in s for s in requests.values()), requests)
        self.assertIn("Server busy (503): retry 1 of 3 in 1 second, backing off.", remote)
        self.assertIn(" retry 1 of 3 in 1 s, backing off", out)

    def test_a_wait_above_the_cap_fails_the_document(self):
        stored, requests, out, remote, _ = self.crawl(429, "3600", ["RateLimits true"])
        self.assertTrue(all(len(s) == 1 for s in requests.values()), requests)
        self.assertLess(len(stored), len(ALL_FILES))
        self.assertIn("Server busy (429): it asks for a wait of 3600 seconds, more than 600.  Not retried.",
                      remote)
        self.assertIn("not retried: the server asks for a wait of 3600 seconds", out)
        self.assertIn("not stored: bad URL", out)

    def test_a_fractional_sleep_paces_the_requests(self):
        # Four requests a second stay under the server's five: none refused.
        stored, requests, out, _, _ = self.crawl(429, "1", ["RateLimits true", "Sleep 0.25"])
        self.assert_whole_site(stored, requests)
        self.assertFalse(any(429 in s for s in requests.values()), requests)
        self.assertNotIn(" retry ", out)


MANY = ["many%d.html" % i for i in range(1, 41)]


class RequestsAheadTest(unittest.TestCase):
    """Requests sent ahead (Connections 4) to a server that limits the rate:
    after its first busy answers each request to it is followed by a pause
    that grows while it keeps saying so, so that it refuses only a few of
    the forty pages, never one twice in a row, and the whole site is
    mirrored."""

    def test_requests_ahead_slow_down_for_a_busy_server(self):
        if find_nginx() is None:
            self.skipTest("nginx is not installed")
        env = CrawlEnv()
        self.addCleanup(env.cleanup)
        root = tempfile.mkdtemp(dir=env.root)
        write_site(root, dict({
            "index.html": "<html><body>%s</body></html>\n"
                          % "".join('<a href="%s">%s</a>\n' % (p, p) for p in MANY),
            "robots.txt": "User-agent: *\nDisallow:\n",
        }, **{p: "<html><body>TEXT OF %s</body></html>\n" % p for p in MANY}))
        srv = NginxServer([("localhost", root, limited(429, "1"))], http=ZONE)
        self.addCleanup(srv.close)
        cfg = env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + env.mirror, "Sleep 0", "RestrictDepth 0",
            "RateLimits true", "Connections 4", "add http://localhost:%d/" % srv.port])
        code, out, err = env.run_plain(cfg, srv, timeout=250)
        self.assertEqual(code, 0, err)
        site = os.path.join(env.mirror, "localhost_%d" % srv.port)
        stored = sorted(f for f in ["index.html"] + MANY if os.path.exists(os.path.join(site, f)))
        self.assertEqual(stored, sorted(["index.html"] + MANY))
        requests = statuses_by_path(srv.access_log())
        for path, statuses in requests.items():
            self.assertEqual(statuses[-1], 200, (path, statuses))
            self.assertNotIn((429, 429), list(zip(statuses, statuses[1:])), (path, statuses))
        # Without the growing pause, nearly every page sent ahead is refused
        # once.
        refused = sum(s.count(429) for s in requests.values())
        self.assertLess(refused, len(MANY) // 2, requests)


if __name__ == "__main__":
    unittest.main()
