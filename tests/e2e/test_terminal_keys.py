"""Key commands typed during an unattended crawl: the queue view lists what
waits, and the quit key ends the crawl after the current page with a
recovery file."""

import os
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from pty_run import PtySession
from scripted_server import ScriptedServer


class KeysDuringTheCrawl(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()

    def tearDown(self):
        self.env.cleanup()

    def run_with_key(self, key, srv):
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            "DNSLookup false", "add " + srv.url("/")])
        with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
            # The key arrives while the slow page is being fetched.
            self.assertTrue(srv.wait_for_request("GET /slow.html HTTP/1.0", timeout=10.0))
            s.send(key)
            self.assertEqual(s.wait(timeout=60), 0)
            return s.output

    def site(self, srv):
        srv.route("/", body='<html><a href="slow.html">s</a>'
                            '<a href="after.html">a</a></html>')
        srv.route("/slow.html", delay=2, body='<html><a href="last.html">l</a></html>')
        srv.route("/after.html", body="<html>after</html>")
        srv.route("/last.html", body="<html>last</html>")

    def test_view_lists_the_queue_by_depth(self):
        with ScriptedServer() as srv:
            self.site(srv)
            out = self.run_with_key("v", srv)
        listing = ("\n\rProcessing Queue:\n\r  Images:\n\r  Maps:\n\r  Hypertext:\n\r"
                   "    ----- Depth 2\n\r"
                   "    0  %s\n\r"
                   "    1  %s\n\r" % (srv.url("/slow.html"), srv.url("/after.html")))
        self.assertIn(listing.encode(), out)
        # Unattended, the box that follows does not wait for a key.
        self.assertIn(b"System paused.\n\r[Press enter to continue]", out)

    def test_quit_writes_the_recovery_file_after_the_page(self):
        with ScriptedServer() as srv:
            self.site(srv)
            out = self.run_with_key("q", srv)
            gets = [l.split(" ")[1] for l in srv.request_lines()
                    if l.startswith("GET ")]
        name = os.path.join(self.env.mirror, "restart.cfg")
        self.assertIn(b"Quit after processing is enabled.\n\r", out)
        self.assertIn(('The restart file "%s" will be created.' % name).encode(), out)
        self.assertIn(('Restart file "%s" written.\n\r' % name).encode(), out)
        self.assertNotIn("/after.html", gets)
        self.assertNotIn("/last.html", gets)
        text = self.env.read(name)
        self.assertTrue(text.startswith("# Crawlmere/3.800 for RedHat Linux\n"), text[:100])
        for log in ("locindex.html", "mapindex.html"):
            logged = self.env.read(self.env.mirror, log)
            self.assertIn("<br><B>Quit after processing: ENABLED.</B><br>", logged)
            self.assertIn('<br>Restart file "%s" written.  Quiting.<br>\n' % name, logged)


if __name__ == "__main__":
    unittest.main()
