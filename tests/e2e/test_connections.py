"""Requests sent ahead (Connections above 1) change nothing the crawl
writes: the whole fixture-site run, checked byte for byte by the whole-run
test, and the quit-and-resume runs are run again with eight connections;
keys act as they do on one connection while answers are on their way ahead,
and a pause between requests means one request at a time."""

import os
import threading
import unittest

import test_crawl_whole_run as whole
import test_resume
from crawl_env import CRAWLMERE
from pty_run import PtySession


class WholeRunEightConnectionsTest(whole.WholeRunTest):
    EXTRA_CONFIG = ["Connections 8"]

    def test_requests_in_crawl_order(self):
        # Sent ahead, the same requests reach the server, each once; only
        # their order may differ.
        expected = (["GET / HTTP/1.0", "HEAD /dir2/ HTTP/1.0",
                     "HEAD /maps/site.map HTTP/1.0"] +
                    ["GET %s HTTP/1.0" % p for p in whole.RETRIEVED[1:]])
        self.assertEqual(sorted(self.requests), sorted(expected))


if __name__ == "__main__":
    unittest.main()


class ResumeEightConnectionsTest(test_resume.ResumeTest):
    """Quitting, exiting and resuming with eight connections ends with the
    same mirror and logged documents as one uninterrupted run."""
    EXTRA_CONFIG = ["Connections 8"]

    def assert_asked_once_each(self, gets, whole_gets):
        # Documents asked for ahead when Q came are asked for again by the
        # resumed run: the same documents, some more than once.
        self.assertEqual(set(gets), set(whole_gets))

    def setUp(self):
        super().setUp()
        # The server sees a request ahead of the crawl, so it cannot tell
        # when a page is the current one: the page Q is typed during is held
        # back by a gate until the screen shows it as current and the key
        # has been typed.
        self.gates = {}
        for route in self.srv._routes:
            gate = self.gates.setdefault(route.path, threading.Event())
            gate.set()
            route.gate = gate

    def tearDown(self):
        for gate in self.gates.values():
            gate.set()
        super().tearDown()

    def run_crawl(self, cfg, quit_during=None):
        if quit_during is None:
            return super().run_crawl(cfg)
        gate = self.gates[quit_during]
        gate.clear()
        try:
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                s.expect("Current URL: " + self.srv.url(quit_during), timeout=20)
                s.send("q")
                s.read_for(0.2)
                gate.set()
                self.assertEqual(s.wait(timeout=90), 0, s.text()[-2000:])
                return s.output
        finally:
            gate.set()

    def test_recovery_file_keeps_the_setting(self):
        mirror = self.env.mirror
        self.run_crawl(self.config(mirror, "run.cfg", "true-restart"),
                       quit_during="/a/one.html")
        self.assertIn("\nConnections\t8\n",
                      self.env.read(os.path.join(mirror, "restart.cfg")))
