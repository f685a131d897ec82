"""An endless body does not keep a run past its stop time.

The stop time is a clock time in whole minutes, so this run lasts until the
next minute that is at least 8 seconds away; it has a file of its own so
that it runs beside the other misbehaving-server tests.
"""

import unittest

from test_hostile_servers import HEAD_200, HostileCase, endless_stream, next_stop_time
from hostile_server import send_stream


class StopTimeTest(HostileCase):
    def test_stop_time_ends_the_run_during_an_endless_body(self):
        def handler(conn, req, stop):
            conn.sendall(HEAD_200 + b"\r\n<html><body>")
            send_stream(conn, endless_stream(stop), stop)
        srv = self.serve_fault("/endless.html", handler)
        run = self.crawl(srv, timeout=150, config=[
            "restrictstoptime " + next_stop_time()])
        self.assert_survived(run, after=False)
        self.assertIn("<BR>Automatic stopping at: ", run.local_log())
        self.assertNotIn("/after.html", srv.paths_requested())
        update = run.env.read(run.env.mirror, "update.cfg")
        self.assertIn("# unretrieved documents", update)
        self.assertIn(srv.url("/after.html"), update)


if __name__ == "__main__":
    unittest.main()
