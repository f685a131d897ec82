"""Whole runs against nginx set up as real sites are (tests/support/
server_setups.py: http sent to https, a directory asked without its slash, a
bare domain sent to www, two sites on one address, gzip sent unasked, gzip
on, a robots.txt record with today's lines, a start that nothing answers),
each with the default settings and with Modern TRUE. With the defaults the
run is what it always was, but for the mends that apply to every run
(redirections to the document's own name, robots.txt records); with Modern
every set-up is mirrored whole. Runs inside a loopback-only namespace, where
nginx can take ports 80 and 443 and the names are the test's own."""

import os
import sys
import tempfile
import unittest

import netns
import server_setups
from crawl_env import CrawlEnv
from nginx_server import find_nginx
from tls_certs import make_certs

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import gen_site  # noqa: E402

PAGES = 30


def stored(root):
    """Relative names of the files under each server directory, by server."""
    found = {}
    for entry in sorted(os.listdir(root)):
        top = os.path.join(root, entry)
        if os.path.isdir(top):
            found[entry] = {os.path.relpath(os.path.join(d, f), top)
                            for d, _, files in os.walk(top) for f in files}
    return found


def site_files(root):
    """The documents of a site as a crawl should store them."""
    return {os.path.relpath(os.path.join(d, f), root)
            for d, _, files in os.walk(root) for f in files
            if f != "robots.txt" and not f.endswith(".gz")}


def set_up(self):
    if find_nginx() is None:
        self.skipTest("nginx is not installed")
    self.env = CrawlEnv()
    self.addCleanup(self.env.cleanup)
    work = tempfile.mkdtemp(dir=self.env.root)
    self.certs = make_certs(os.path.join(work, "certs"))
    self.site, self.other, gz = server_setups.build_sites(work, PAGES, gen_site.generate)
    self.work = work
    self.rows = {s.name: s for s in server_setups.setups(self.site, self.other, gz, self.certs)}
    # What a whole mirror of the site holds: every document but the one
    # robots.txt disallows.
    self.whole = site_files(self.site) - {"d0000/p00003.html"}


class TodaysServersTest(unittest.TestCase):

    def crawl(self, row, modern):
        setup = self.rows[row]
        mirror = tempfile.mkdtemp(dir=self.env.root)
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false", "LocalPath " + mirror,
            "Sleep 0", "RestrictDepth 0", "CaFile " + self.certs["ca"],
            *(["Modern TRUE"] if modern else []), *setup.crawlmere_lines, "add " + setup.start])
        srv = server_setups.start_nginx(setup, self.work)
        self.addCleanup(srv.close)
        status, _, err = self.env.run_plain(cfg, srv, timeout=120)
        sent, connections = server_setups.served(srv)
        return status, stored(mirror), sent, connections, err

    @netns.in_namespace(server_setups.HOSTS, HERE, set_up)
    def test_each_set_up_with_the_defaults_and_with_modern(self):
        whole = self.whole
        cases = [
            # row, modern: exit status, {server directory: files} expected
            ("http to https", False, 0, {"site.test": {"index.html"}}),
            ("http to https", True, 0, {"site.test": whole}),
            ("directory without slash", False, 0, None),
            ("directory without slash", True, 0, None),
            ("apex to www", False, 0, None),
            # The start's own answer, a redirection to another server, is
            # stored as its document, as every such answer is.
            ("apex to www", True, 0, {"apex.test": {"index.html"}, "www.apex.test": whole}),
            ("two sites, one address", False, 0, None),
            ("two sites, one address", True, 0,
             {"alpha.test": whole, "beta.test": site_files(self.other)}),
            ("gzip unasked", False, 0, {"site.test": {"index.html"}}),
            ("gzip unasked", True, 0, {"site.test": whole}),
            ("gzip on", False, 0, {"site.test": whole}),
            ("gzip on", True, 0, {"site.test": whole}),
            ("robots Allow/Crawl-delay", False, 0, {"site.test": whole}),
            ("robots Allow/Crawl-delay", True, 0, {"site.test": whole}),
            ("refused start", False, 0, {}),
            ("refused start", True, 8, {}),
        ]
        results = {}
        for row, modern, status, expected in cases:
            with self.subTest(row=row, modern=modern):
                got = self.crawl(row, modern)
                results[row, modern] = got
                self.assertEqual(got[0], status, got[4][-1500:])
                if expected is not None:
                    self.assertEqual(got[1], expected)
        # The directory asked without its slash is mirrored whole either way
        # (the site lies under /docs/ there); a bare domain sent to its www
        # name by default is an alias of it, mirrored under its own name.
        docs = {"docs/" + name for name in whole if name.endswith(".html")}
        for modern in (False, True):
            tree = results["directory without slash", modern][1]["site.test"]
            self.assertTrue(docs <= tree, sorted(docs - tree)[:5])
        self.assertTrue(whole <= results["apex to www", False][1]["apex.test"])
        # By default two names of one address are one server: beta.test's
        # pages land in alpha.test's directory, where they replace its own.
        self.assertEqual(set(results["two sites, one address", False][1]), {"alpha.test"})
        # Compression: the same copies for far fewer bytes, on one connection.
        plain, packed = results["gzip on", False], results["gzip on", True]
        self.assertLess(packed[2], plain[2] * 0.7)
        self.assertEqual(packed[3], 1)
        self.assertGreater(plain[3], 1)


if __name__ == "__main__":
    unittest.main()
