"""Start-up of crawlmere: banner, usage text, a run that cannot start, and
the orderly abort on SIGINT and SIGTERM."""

import os
import signal
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from pty_run import PtySession
from scripted_server import ScriptedServer

VERSION_LINE = b"Crawlmere/3.800 for RedHat Linux"


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()

    def tearDown(self):
        self.env.cleanup()

    def run_usage(self, flag):
        # A configuration in the working directory must not be read.
        self.env.write_config("crawlmere.cfg", ["User tester@example.org",
                                                "Interactive false"])
        with PtySession([CRAWLMERE, flag, "other.cfg"], stderr_to_pty=False,
                        **self.env.session_args()) as s:
            status = s.wait()
            return status, s.output, s.stderr

    def test_usage_for_every_help_spelling(self):
        for flag in ("-h", "-HELP", "-Hxyz", "-help"):
            with self.subTest(flag=flag):
                status, out, err = self.run_usage(flag)
                self.assertEqual(status, 255)
                self.assertEqual(
                    err,
                    b"A World Wide Web Mirroring and Mapping Tool\n\r"
                    b"Usage:\n\r  " + CRAWLMERE.encode() +
                    b" [<environment_file> ...]\n\r")
                self.assertIn(VERSION_LINE, out)
                self.assertNotIn(b"Configuring from", out)
                self.assertNotIn(b"environment file", out)

    def test_banner_lines(self):
        status, out, _ = self.run_usage("-h")
        self.assertEqual(status, 255)
        # The screen library has output post-processing off here, so the
        # "\n\r" line ends arrive exactly as written.
        text = out
        at = text.find(VERSION_LINE + b"\n\r")
        self.assertGreaterEqual(at, 0, text)
        # Six lines of drawing before the version line.
        before = text[:at]
        self.assertGreaterEqual(before.count(b"\n\r"), 6)
        drawing = before.split(b"\n\r")[-7:-1]
        self.assertEqual(len(drawing), 6)
        for line in drawing:
            self.assertTrue(line.strip(), drawing)
        # Two notice lines and an empty line after it.
        after = text[at + len(VERSION_LINE) + 2:]
        lines = after.split(b"\n\r")
        self.assertTrue(lines[0].strip())
        self.assertTrue(lines[1].strip())
        self.assertEqual(lines[2], b"")

    def test_no_work_gives_the_diagnosis(self):
        mirror = self.env.mirror
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + mirror, "RemoteMapping true"])
        with PtySession([CRAWLMERE, cfg], stderr_to_pty=False,
                        **self.env.session_args()) as s:
            status = s.wait()
            err = s.stderr
        self.assertEqual(status, 255)
        self.assertEqual(
            err,
            b"ERROR: Unable to start Crawlmere/3.800\n\r"
            b"  Possible reasons:\n\r"
            b"\tStarting URL outside desired restrictions.\n\r"
            b"\tFile already exists.\n\r"
            b"\tNo/invalid starting URL.\n\r"
            b"\tUnable to contact initial host.\n\r")
        local_log = self.env.read(mirror, "locindex.html")
        self.assertIn("<br><b>Aborting.</b>", local_log)
        self.assertTrue(local_log.endswith("</body>\n</html>\n"), local_log[-200:])

    def test_signal_at_the_starting_question(self):
        self.env.write_config("crawlmere.cfg", ["User tester@example.org"])
        for sig, expected in ((signal.SIGINT, 2), (signal.SIGTERM, 15)):
            with self.subTest(sig=sig):
                with PtySession([CRAWLMERE], **self.env.session_args()) as s:
                    s.expect("Enter starting URL: ")
                    s.proc.send_signal(sig)
                    self.assertEqual(s.wait(), expected)

    def test_signal_during_a_retrieval_aborts_in_order(self):
        for sig, expected in ((signal.SIGINT, 2), (signal.SIGTERM, 15)):
            with self.subTest(sig=sig):
                mirror = os.path.join(self.env.root, "mirror-%d" % expected)
                with ScriptedServer() as srv:
                    # Every request waits; the signal arrives meanwhile.
                    for path in ("/robots.txt", "/slow.html"):
                        srv.route(path, delay=30, body="<html></html>")
                    cfg = self.env.write_config("run.cfg", [
                        "User tester@example.org", "Interactive false",
                        "LocalPath " + mirror, "RemoteMapping true",
                        "add " + srv.url("/slow.html")])
                    with PtySession([CRAWLMERE, cfg],
                                    **self.env.session_args()) as s:
                        self.assertTrue(srv.wait_for_requests(1))
                        s.proc.send_signal(sig)
                        self.assertEqual(s.wait(), expected)
                for log in ("locindex.html", "mapindex.html"):
                    text = self.env.read(mirror, log)
                    at = text.find("<br><b>Aborting.</b>")
                    self.assertGreaterEqual(at, 0, text)
                    rest = text[at:]
                    self.assertIn("<H3>Execution summary</H3>", rest)
                    self.assertTrue(rest.endswith("</body>\n</html>\n"), rest)

    def test_restart_setting_runs_the_queued_records_without_questions(self):
        mirror = self.env.mirror
        with ScriptedServer() as srv:
            srv.route("/again.html", body="<html><body>again</body></html>")
            cfg = self.env.write_config("restart.cfg", [
                "User tester@example.org", "Interactive TRUE-RESTART",
                "LocalPath " + mirror, "Sleep 0", "DNSLookup false",
                "RestrictDepth 0",
                "update 2 html " + srv.url("/again.html")])
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                status = s.wait(timeout=30)
                out = s.output
            lines = srv.request_lines()
        self.assertEqual(status, 0)
        self.assertNotIn(b"Enter starting URL", out)
        self.assertIn("GET /again.html HTTP/1.0", lines)
        log = self.env.read(mirror, "locindex.html")
        self.assertIn("<font color=red>Updating:</font> ", log)
        self.assertIn(" <br>First found at depth 2\n<ol>\n", log)


if __name__ == "__main__":
    unittest.main()
