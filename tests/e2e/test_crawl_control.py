"""Steering an unattended crawl: a stop empties the queues into the update
file, checkpoints are written between documents, and a run that stores
nothing only writes the remote log and never asks for images."""

import os
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from pty_run import PtySession
from scripted_server import ScriptedServer

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                    "..", "data", "sites", "basic")


class CrawlControlTest(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()

    def tearDown(self):
        self.env.cleanup()

    def config(self, srv, *extra, local_path=None):
        lines = ["User tester@example.org", "Interactive false",
                 "LocalPath " + (self.env.mirror if local_path is None
                                 else local_path),
                 "RemoteMapping true", "Update-File true", "Sleep 0",
                 "RestrictDepth 0", "DNSLookup false"]
        lines += list(extra)
        lines.append("add " + srv.url("/"))
        return self.env.write_config("run.cfg", lines)

    def test_exit_key_stops_and_lists_unretrieved_documents(self):
        with ScriptedServer(root=SITE) as srv:
            # The second document waits until the key has been typed.
            srv.route("/images/logo.gif", delay=3,
                      body=open(os.path.join(SITE, "images", "logo.gif"),
                                "rb").read(), content_type="image/gif")
            cfg = self.config(srv)
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                self.assertTrue(srv.wait_for_request("GET /images/logo.gif HTTP/1.0", timeout=10.0))
                s.send("x")
                self.assertEqual(s.wait(timeout=30), 0)
            gets = [l.split(" ")[1] for l in srv.request_lines()
                    if l.startswith("GET ")]
        self.assertNotIn("/sub/page1.html", gets)
        update = self.env.read(self.env.mirror, "update.cfg")
        head, sep, rest = update.partition("# unretrieved documents\n")
        self.assertEqual(sep, "# unretrieved documents\n", update)
        self.assertIn("update 1 html " + srv.url("/") + "\n", head)
        left = rest.splitlines()
        self.assertIn("update 2 html " + srv.url("/sub/page1.html"), left)
        self.assertIn("update 2 html " + srv.url("/missing.html"), left)
        self.assertTrue(all(l.startswith("update ") for l in left), left)
        for log in ("locindex.html", "mapindex.html"):
            text = self.env.read(self.env.mirror, log)
            self.assertIn("<br><B>User exit.</B><br>", text)
            self.assertIn("<br><B>Automatic stop.</B>", text)
            self.assertLess(text.index("<br><B>Automatic stop.</B>"),
                            text.index("<H3>Execution summary</H3>"))

    def test_checkpoint_between_documents(self):
        with ScriptedServer(root=SITE) as srv:
            srv.route("/images/logo.gif", delay=2, body=b"GIF89a",
                      content_type="image/gif")
            cfg = self.config(srv, "CheckPointSeconds 1",
                              "CheckPointNumFiles 3")
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                self.assertEqual(s.wait(timeout=60), 0)
        names = sorted(n for n in os.listdir(self.env.mirror)
                       if n.startswith("restart"))
        self.assertIn("restart1.cfg", names)
        self.assertNotIn("restart.cfg", names)
        text = self.env.read(self.env.mirror, "restart1.cfg")
        self.assertTrue(text.startswith(
            "# Crawlmere/3.800 for RedHat Linux\n"), text[:200])
        self.assertIn("\nCheckPointSeconds\t1\n", text)

    def test_logs_only_run_never_requests_images(self):
        with ScriptedServer(root=SITE) as srv:
            cfg = self.config(srv, local_path="")
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                self.assertEqual(s.wait(timeout=60), 0)
            gets = [l.split(" ")[1] for l in srv.request_lines()
                    if l.startswith("GET ")]
        self.assertIn("/sub/page1.html", gets)
        self.assertNotIn("/images/logo.gif", gets)
        self.assertFalse(os.path.exists(self.env.mirror))
        remote = self.env.read(self.env.cwd, "mapindex.html")
        at = remote.find('<a href="%s">&lt;Go&gt;</a>'
                         % srv.url("/images/logo.gif"))
        self.assertGreaterEqual(at, 0, remote)
        self.assertEqual(remote[remote.index("\n<ol>\n", at):][:12],
                         "\n<ol>\n</ol>\n")


if __name__ == "__main__":
    unittest.main()
