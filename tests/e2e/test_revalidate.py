"""Cheap re-runs: with Revalidate a second run of the same configuration
over an existing mirror asks for every document with a local copy
conditionally (If-Modified-Since from the copy's time, If-None-Match with
the ETag kept for it), keeps the copies the server finds unchanged, and
still follows their links, so the mirror stays complete while almost
nothing is transferred. Without it the second run asks as it always has."""

import os
import shutil
import sys
import tempfile
import unittest

from crawl_env import CrawlEnv
from nginx_server import NginxServer, find_nginx

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import gen_site  # noqa: E402

PAGES = 150
FORMAT = ("    log_format revalidate '$status $bytes_sent|$request|"
          "$http_if_none_match|$http_if_modified_since';\n")
VALIDATOR_FILE = ".crawlmere-validators"
# The logs, the report (Modern writes one) and the validator file are the
# run's own; the rest is the mirror.
RUN_FILES = {"locindex.html", "mapindex.html", "report.html", "report.json",
             VALIDATOR_FILE}


class Request:
    def __init__(self, line):
        fields = line.split("|")
        status, sent = fields[0].split()
        self.status, self.bytes = int(status), int(sent)
        # nginx writes a quote of a logged value as \x22.
        self.line, self.if_none_match, self.if_modified_since = (
            field.replace("\\x22", '"') for field in fields[1:4])
        self.path = self.line.split()[1]

    def __repr__(self):
        return "%d %s INM=%s IMS=%s" % (self.status, self.line, self.if_none_match,
                                        self.if_modified_since)


def unindexed(path):
    return path[:-len("index.html")] if path.endswith("/index.html") else path


def tree(root):
    """Relative name -> bytes of every file of the mirror."""
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            rel = os.path.relpath(os.path.join(dirpath, name), root)
            if rel in RUN_FILES:
                continue
            with open(os.path.join(dirpath, name), "rb") as f:
                files[rel] = f.read()
    return files


class RevalidateTest(unittest.TestCase):

    def setUp(self):
        if find_nginx() is None:
            self.skipTest("nginx is not installed")
        self.env = CrawlEnv()
        self.addCleanup(lambda: self.env.cleanup())
        self.servers = 0
        self.site = tempfile.mkdtemp(prefix="crawlmere-site-")
        self.addCleanup(shutil.rmtree, self.site, True)
        gen_site.generate(self.site, PAGES)

    def start_server(self, extra):
        self.log = os.path.join(self.site, "..", os.path.basename(self.site) + "-%d.log" % self.servers)
        self.servers += 1
        self.addCleanup(lambda path=self.log: os.path.exists(path) and os.unlink(path))
        srv = NginxServer([("localhost", self.site,
                            "        access_log %s revalidate;\n%s" % (self.log, extra))],
                          http=FORMAT)
        self.addCleanup(srv.close)
        return srv

    def requests(self):
        with open(self.log) as f:
            return [Request(line) for line in f.read().splitlines()]

    def crawl(self, srv, settings):
        """One plain run; the requests nginx logged for it."""
        done = len(self.requests()) if os.path.exists(self.log) else 0
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            *settings, "add http://localhost:%d/" % srv.port])
        status, out, err = self.env.run_plain(cfg)
        self.assertEqual(status, 0, (out[-2000:], err[-2000:]))
        return self.requests()[done:]

    def summary(self, label):
        for line in self.env.read(self.env.mirror, "mapindex.html").splitlines():
            if label in line:
                return line
        return ""

    def test_second_run_asks_conditionally_and_keeps_the_mirror_complete(self):
        # (server, settings): nginx answers both validators by default; with
        # if_modified_since off only the ETag can give "not modified".
        cases = [
            ("both validators", "", ["Revalidate TRUE"]),
            ("ETag only", "        if_modified_since off;\n", ["Revalidate TRUE"]),
            ("both validators, Modern", "", ["Modern TRUE", "Https FALSE"]),
        ]
        for name, extra, settings in cases:
            with self.subTest(name):
                self.env.cleanup()
                self.env = CrawlEnv()
                srv = self.start_server(extra)
                first = self.crawl(srv, settings)
                before = tree(os.path.join(self.env.mirror))
                self.assertGreater(len(before), PAGES)
                self.assertTrue(os.path.exists(os.path.join(self.env.mirror, VALIDATOR_FILE)))

                second = self.crawl(srv, settings)
                # Every document of the first run was asked for again: the
                # links of the kept copies were followed. (A kept copy names
                # a directory by its index file, the same document.)
                self.assertEqual(sorted({unindexed(r.path) for r in second}),
                                 sorted({unindexed(r.path) for r in first}))
                # Each once, whether it was requested ahead or not: a request
                # sent ahead carries the same conditions as the one it
                # stands for.
                self.assertEqual(len(second), len(first), second)
                documents = [r for r in second if r.path != "/robots.txt"]
                for r in documents:
                    if r.status == 404:
                        continue
                    # The kept ETag when there is one, else the copy's time.
                    self.assertTrue(r.if_none_match.startswith('"'), r)
                    self.assertEqual(r.if_modified_since, "-", r)
                    self.assertEqual(r.status, 304, r)
                unchanged = sum(1 for r in documents if r.status == 304)
                self.assertIn("Total files unchanged: %d" % unchanged, self.summary("unchanged"))
                self.assertEqual(tree(self.env.mirror), before)
                first_bytes = sum(r.bytes for r in first)
                second_bytes = sum(r.bytes for r in second)
                # Pages of about 1 KB against "not modified" heads of about
                # 180 bytes: the heads are what is left.
                self.assertLessEqual(second_bytes * 4, first_bytes, (first_bytes, second_bytes))
                srv.close()

    def test_a_changed_page_is_fetched_again_with_its_new_links(self):
        srv = self.start_server("")
        self.crawl(srv, ["Revalidate TRUE"])
        page = os.path.join(self.site, gen_site.page_path(3))
        with open(page, "a") as f:
            f.write('<a href="added.html">added</a>\n')
        with open(os.path.join(self.site, "d0000", "added.html"), "w") as f:
            f.write("<html><body>ADDED</body></html>\n")
        # A new time and size: nginx gives the page a new ETag.
        os.utime(page, (1, 2000000000))
        second = self.crawl(srv, ["Revalidate TRUE"])
        by_path = {r.path: r for r in second}
        self.assertEqual(by_path["/" + gen_site.page_path(3)].status, 200, second)
        self.assertEqual(by_path["/d0000/added.html"].status, 200, second)
        self.assertEqual(by_path["/" + gen_site.page_path(4)].status, 304, second)
        self.assertIn("added.html", self.env.read(self.env.mirror, "localhost_%d" % srv.port,
                                                   gen_site.page_path(3)))
        self.assertIn("ADDED", self.env.read(self.env.mirror, "localhost_%d" % srv.port,
                                             "d0000", "added.html"))

    def test_without_the_setting_a_second_run_asks_as_before(self):
        srv = self.start_server("")
        first = self.crawl(srv, [])
        second = self.crawl(srv, [])
        self.assertFalse(os.path.exists(os.path.join(self.env.mirror, VALIDATOR_FILE)))
        self.assertEqual([r.line for r in second], [r.line for r in first])
        for r in second:
            self.assertEqual(r.if_none_match, "-", r)
            # Only images are asked for conditionally, as before.
            self.assertEqual(r.if_modified_since != "-", r.path.endswith(".gif"), r)
            if r.path.endswith(".html"):
                self.assertEqual(r.status, 200, r)


if __name__ == "__main__":
    unittest.main()
