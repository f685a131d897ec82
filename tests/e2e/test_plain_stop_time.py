"""The stop time ends a plain-mode run (no terminal) as it ends a run under
a terminal: during an endless body, with the rest of the queue written to
the update file and the logs closed with the summary.

The stop time is a clock time in whole minutes, so this run lasts until the
next minute that is at least 8 seconds away; it has a file of its own so
that it runs beside the other tests.
"""

import unittest

from crawl_env import CrawlEnv
from hostile_server import HostileServer, send_stream
from test_hostile_servers import HEAD_200, endless_stream, next_stop_time, start_page


class PlainStopTimeTest(unittest.TestCase):
    def test_stop_time_ends_a_plain_run_during_an_endless_body(self):
        def endless(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n<html><body>")
            send_stream(conn, endless_stream(stop), stop)
        srv = HostileServer()
        srv.page("/", start_page("endless.html", "after.html"))
        srv.handle("/endless.html", endless)
        srv.page("/after.html", b"<html>after</html>")
        env = CrawlEnv()
        self.addCleanup(env.cleanup)
        cfg = env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + env.mirror, "Update-File true", "Sleep 0",
            "RestrictDepth 0", "DNSLookup false",
            "restrictstoptime " + next_stop_time(),
            "add " + srv.url("/")])
        status, out, err = env.run_plain(cfg, srv, timeout=150)
        self.assertEqual(status, 0, out[-2000:] + err)
        self.assertNotIn(b"\x1b", out)
        self.assertNotIn("/after.html", srv.paths_requested())
        self.assertIn(("200 %s stored as" % srv.url("/")).encode(), out)
        self.assertIn(b"Total files retrieved: ", out)
        log = env.read(env.mirror, "locindex.html")
        self.assertIn("<BR>Automatic stopping at: ", log)
        self.assertTrue(log.endswith("</body>\n</html>\n"), log[-300:])
        update = env.read(env.mirror, "update.cfg")
        self.assertIn("# unretrieved documents", update)
        self.assertIn(srv.url("/after.html"), update)


if __name__ == "__main__":
    unittest.main()
