"""A whole unattended crawl of the fixture site under tests/data/sites/basic:
the mirror tree, the saved pages, both logs, and the update and server
files."""

import os
import re
import unittest

from crawl_env import CrawlEnv
from scripted_server import ScriptedServer

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                    "..", "data", "sites", "basic")


class CrawlSiteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = CrawlEnv()
        cls.srv = ScriptedServer(root=SITE)
        srv = cls.srv
        srv.route("/moved.html", status=302,
                  headers={"Location": srv.url("/sub/page2.html")})
        srv.route("/secret/private.html", status=401,
                  headers={"WWW-Authenticate": 'Basic realm="fixture"'})
        srv.route("/based.html", body=(
            '<html><head><base href="%s"><title>Based</title></head>'
            '<body><a href="page2.html">relative to the base</a></body>'
            '</html>' % srv.url("/sub/")))
        cls.port = srv.port
        cls.host_dir = "127.0.0.1_%d" % srv.port
        cls.start = srv.url("/")
        env = cls.env
        cls.mirror = env.mirror
        cls.servers = os.path.join(env.root, "servers.txt")
        cfg = env.write_config("site.cfg", [
            "User tester@example.org",
            "Interactive false",
            "LocalPath " + cls.mirror,
            "RemoteMapping true",
            "Update-File true",
            "Server-File " + cls.servers,
            "Sleep 0",
            "RestrictDepth 0",
            "DNSLookup false",
            "add " + cls.start,
        ])
        cls.status, session = env.run_to_end(cfg, srv)
        cls.output = session.output
        cls.requests = srv.request_lines()

    @classmethod
    def tearDownClass(cls):
        cls.env.cleanup()

    def mirror_file(self, *parts, mode="r"):
        return self.env.read(self.mirror, self.host_dir, *parts, mode=mode)

    def local_log(self):
        return self.env.read(self.mirror, "locindex.html")

    def remote_log(self):
        return self.env.read(self.mirror, "mapindex.html")

    def test_run_ends_normally(self):
        self.assertEqual(self.status, 0, self.output[-2000:])

    def test_mirror_tree(self):
        stored = set()
        top = os.path.join(self.mirror, self.host_dir)
        for dirpath, _, files in os.walk(top):
            for f in files:
                stored.add(os.path.relpath(os.path.join(dirpath, f), top))
        self.assertEqual(stored, {
            "index.html", "sub/page1.html", "sub/page2.html",
            "sub/index.html", "dir2/index.html", "images/logo.gif",
            "based.html", "maps/site.map",
            # A followed redirection counts as retrieved: its own answer
            # is stored under its name.
            "moved.html"})

    def test_nothing_outside_the_site_or_hidden_is_requested(self):
        paths = [line.split(" ")[1] for line in self.requests]
        for never in ("/search.html", "/scripted.html", "/commented.html"):
            self.assertNotIn(never, paths)
        # Each document is retrieved once.
        gets = [p for line, p in zip(self.requests, paths)
                if line.startswith("GET ")]
        self.assertEqual(len(gets), len(set(gets)), gets)
        for wanted in ("/", "/sub/page1.html", "/sub/page2.html", "/sub/",
                       "/dir2", "/images/logo.gif", "/moved.html",
                       "/missing.html", "/secret/private.html",
                       "/based.html", "/maps/site.map"):
            self.assertIn(wanted, gets)

    def test_saved_pages_are_rewritten(self):
        home = self.mirror_file("index.html")
        self.assertIn('href="sub/page1.html#part2"', home)
        self.assertIn('href="sub/index.html"', home)
        self.assertIn('href="dir2/index.html"', home)
        self.assertIn('src="images/logo.gif"', home)
        self.assertIn('href="http://127.0.0.2/elsewhere.html"', home)
        page1 = self.mirror_file("sub", "page1.html")
        self.assertIn('href="../index.html"', page1)
        self.assertIn('href="page2.html"', page1)
        self.assertIn('href="../images/logo.gif"', page1)
        with open(os.path.join(SITE, "images", "logo.gif"), "rb") as f:
            self.assertEqual(self.mirror_file("images", "logo.gif", mode="rb"),
                             f.read())

    def entry(self, log, name):
        """The text of a log entry, from its heading to its closing list."""
        at = log.find('<a name="%s"><b>' % name)
        self.assertGreaterEqual(at, 0, "no entry for %s" % name)
        end = log.find("</ol>\n", at)
        self.assertGreater(end, at)
        return log[log.rfind("<P>\n<LI>", 0, at):end + len("</ol>\n")]

    def test_local_log_entries(self):
        log = self.local_log()
        h = "/" + self.host_dir
        home = self.entry(log, h + "/index.html")
        self.assertTrue(home.startswith(
            '<P>\n<LI><a href="%s/index.html">&lt;Go&gt;</a> '
            '<a name="%s/index.html"><b>%s/index.html</b></a>\n'
            '<a name="%s"> </a><BR><I>Directory Reference</I>\n'
            ' <br>First found at depth 1\n<ol>\n' % (h[1:], h, h, h)), home)
        self.assertIn('<a href="#%s/sub/page1.html"><b>sub/page1.html</b></a>\n'
                      % h, home)
        self.assertIn('<a href="http://127.0.0.2/elsewhere.html">'
                      'http://127.0.0.2/elsewhere.html</a>\n', home)
        self.assertIn('Service: <a href="mailto:webmaster@example.org">'
                      'mailto:webmaster@example.org</a>\n', home)

        page1 = self.entry(log, h + "/sub/page1.html")
        self.assertIn(' <br>First found at depth 2 by <a href="#%s/index.html">'
                      '<b>%s/index.html</b></a>\n<ol>\n' % (h, h), page1)
        # Links to documents already known or waiting still get an anchor.
        self.assertIn('<a href="#%s/index.html"><b>../index.html</b></a>\n'
                      % h, page1)

        logo = self.entry(log, h + "/images/logo.gif")
        self.assertIn(" <br>First found at depth 1", logo)

        missing = self.entry(log, h + "/missing.html")
        self.assertIn("<font color=RED>Bad URL</font>\n", missing)
        secret = self.entry(log, h + "/secret/private.html")
        self.assertIn("<br><font color=red>Authentication failed.  "
                      "Document not retrieved.</font>\n", secret)
        self.assertIn("Total URLs failed: 2", log)
        self.assertTrue(log.endswith("</body>\n</html>\n"))

    def test_remote_log_entries(self):
        log = self.remote_log()
        h = "/" + self.host_dir
        home = self.entry(log, h + "/index.html")
        self.assertTrue(home.startswith(
            '<P>\n<LI><a href="%s">&lt;Go&gt;</a> '
            '<a name="%s/index.html"><b>%s</b></a>\n'
            % (self.start, h, self.start)), home)
        self.assertIn('<a href="#%s/sub/page1.html"><b>%ssub/page1.html</b></a>\n'
                      % (h, self.start), home)
        page1 = self.entry(log, h + "/sub/page1.html")
        self.assertIn(' by <a href="#%s/index.html"><b>%s</b></a>'
                      % (h, self.start), page1)
        self.assertIn("Document moved ", log)

    def test_update_file_lists_what_was_retrieved(self):
        update = self.env.read(self.mirror, "update.cfg")
        lines = update.splitlines()
        self.assertEqual(lines[0], "# File configurations")
        entries = [l for l in lines if l.startswith("update ")]
        self.assertIn("update 1 html " + self.start, entries)
        self.assertIn("update 2 html %ssub/page1.html" % self.start, entries)
        self.assertIn("update 1 image %simages/logo.gif" % self.start, entries)
        self.assertIn("update 2 html %ssecret/private.html" % self.start,
                      entries)
        self.assertNotIn("update 2 html %smissing.html" % self.start, entries)
        # The map behind the map program's path, at the depth of its page.
        self.assertIn("update 1 map %smaps/site.map" % self.start, entries)
        self.assertNotIn("# unretrieved documents", update)

    def test_server_file_names_the_server(self):
        servers = self.env.read(self.servers)
        self.assertTrue(re.search(r"^127\.0\.0\.1(:%d)?  " % self.port,
                                  servers, re.M), servers)


if __name__ == "__main__":
    unittest.main()
