"""Honest results and the first-run basics, run as a user runs them.

With HonestResults (on with Modern) the exit status is 8 when a document
failed or a starting server could not be reached, the failed URLs follow
the summary on standard error in plain mode, and a run that cannot start
names its real reason; without it every byte is as before. --help and
--version answer on standard output; a misspelt setting is warned about;
a full-screen Modern run leaves its summary on the restored terminal.
"""

import os
import shutil
import socket
import subprocess
import threading
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from pty_run import PtySession
from scripted_server import ScriptedServer

NETNS_PREFIX = ["unshare", "-rn", "sh", "-c",
                'ip link set lo up 2>/dev/null; exec "$0" "$@"']


def netns_works():
    if shutil.which("unshare") is None:
        return False
    try:
        return subprocess.run(NETNS_PREFIX + ["true"], timeout=10,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


NETNS = netns_works()

INDEX = (b'<html><body><a href="a.html">a</a> <a href="missing.html">m</a>'
         b'</body></html>')
GOOD_INDEX = b'<html><body><a href="a.html">a</a></body></html>'
PAGE = b"<html><body>a</body></html>"


class ClosedPort:
    """A port on 127.0.0.1 bound but not listening: a connect to it is
    refused, and no other process can take it while the test runs."""

    def __enter__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        return self

    def __exit__(self, *exc):
        self.sock.close()


class HonestResultsTest(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()
        os.makedirs(self.env.mirror)

    def tearDown(self):
        self.env.cleanup()

    def config(self, extra, url):
        return self.env.write_config("site.cfg", [
            "Interactive false", "LocalPath %s" % self.env.mirror,
            "User tester@example.org", "Sleep 0", "RestrictDepth 0"]
            + extra + ["add %s" % url])

    def crawl(self, extra, index):
        srv = ScriptedServer()
        srv.route("/", body=index)
        srv.route("/a.html", body=PAGE)
        srv.route("/missing.html", status=404, body=b"gone")
        url = srv.url("/")
        status, out, err = self.env.run_plain(self.config(extra, url), srv)
        return status, out.decode("latin-1"), err.decode("latin-1"), url

    def test_exit_status_and_failed_list_follow_the_setting(self):
        cases = [
            # (settings, site with a 404 link, status, stderr lists it)
            ([], False, 0, False),
            ([], True, 0, False),
            (["Modern TRUE"], False, 0, False),
            (["Modern TRUE"], True, 8, True),
            (["HonestResults TRUE"], True, 8, True),
            (["Modern TRUE", "HonestResults FALSE"], True, 0, False),
        ]
        for extra, broken, want_status, listed in cases:
            with self.subTest(extra=extra, broken=broken):
                status, out, err, url = self.crawl(
                    extra, INDEX if broken else GOOD_INDEX)
                self.assertEqual(status, want_status, out + err)
                self.assertIn("Total URLs failed: %d" % (1 if broken else 0),
                              out)
                if listed:
                    self.assertEqual(
                        err, "Failed documents: 1\n  %smissing.html: 404 bad URL\n"
                        % url)
                else:
                    self.assertEqual(err, "")

    def test_a_refused_start_is_a_failure_only_when_honest(self):
        for extra, want_status in (([], 0), (["Modern TRUE"], 8)):
            with self.subTest(extra=extra), ClosedPort() as closed:
                url = "http://127.0.0.1:%d/" % closed.port
                status, out, err = self.env.run_plain(self.config(extra, url))
                out, err = out.decode("latin-1"), err.decode("latin-1")
                self.assertEqual(status, want_status, out + err)
                self.assertIn("--- %s not retrieved: no answer" % url, out)
                if want_status == 8:
                    self.assertIn("Total URLs failed: 1", out)
                    self.assertEqual(err, "Failed documents: 1\n  %s: "
                                     "connection refused\n" % url)
                else:
                    self.assertIn("Total URLs failed: 0", out)
                    self.assertEqual(err, "")

    def test_https_start_without_https_names_the_reason(self):
        url = "https://127.0.0.1:9/"
        guessed = ("ERROR: Unable to start Crawlmere/3.800\n\r"
                   "  Possible reasons:\n\r"
                   "\tStarting URL outside desired restrictions.\n\r"
                   "\tFile already exists.\n\r"
                   "\tNo/invalid starting URL.\n\r"
                   "\tUnable to contact initial host.\n\r")
        for extra, want in (
                ([], guessed),
                (["Modern TRUE", "Https FALSE"],
                 "ERROR: Unable to start Crawlmere/3.800\n"
                 "  %s: an https URL needs Https TRUE\n" % url)):
            with self.subTest(extra=extra):
                status, _, err = self.env.run_plain(self.config(extra, url))
                self.assertEqual(status, 255)
                self.assertEqual(err.decode("latin-1"), want)

    @unittest.skipUnless(NETNS, "needs a private network namespace (unshare)")
    def test_unknown_start_host_is_named_and_ends_with_eight(self):
        url = "http://nosuch.invalid/"
        for extra, want_status in (([], 255), (["Modern TRUE"], 8)):
            with self.subTest(extra=extra):
                cfg = self.config(extra, url)
                proc = subprocess.run(NETNS_PREFIX + [CRAWLMERE, cfg],
                                      stdin=subprocess.DEVNULL,
                                      capture_output=True, cwd=self.env.cwd,
                                      env=self.env.env(), timeout=60)
                err = proc.stderr.decode("latin-1")
                self.assertEqual(proc.returncode, want_status, err)
                if want_status == 8:
                    self.assertEqual(err, "ERROR: Unable to start Crawlmere/3.800\n"
                                     "  %s: unknown host nosuch.invalid\n" % url)
                else:
                    self.assertIn("\tUnable to contact initial host.", err)


class FirstRunTest(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()
        os.makedirs(self.env.mirror)

    def tearDown(self):
        self.env.cleanup()

    def run_args(self, args):
        proc = subprocess.run([CRAWLMERE] + args, stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=self.env.cwd,
                              env=self.env.env(), timeout=30)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def test_help_and_version_answer_on_standard_output(self):
        status, out, err = self.run_args(["--help"])
        self.assertEqual((status, err), (0, ""))
        for part in ("Usage: %s [configuration-file ...]" % CRAWLMERE,
                     "    Modern        TRUE\n", "    Interactive   false\n",
                     "    add           https://", "man crawlmere",
                     "/modern.cfg", "/example.cfg"):
            self.assertIn(part, out)
        self.assertNotIn("Configuring from", out)
        self.assertEqual(self.run_args(["--version"]),
                         (0, "Crawlmere/3.800\n", ""))

    def test_dash_h_keeps_its_usage_text(self):
        for arg in ("-h", "-help", "-Hxyz"):
            with self.subTest(arg=arg):
                status, out, err = self.run_args([arg])
                self.assertEqual(status, 255)
                self.assertEqual(err, "A World Wide Web Mirroring and Mapping "
                                 "Tool\n\rUsage:\n\r  %s [<environment_file> "
                                 "...]\n\r" % CRAWLMERE)

    def test_a_misspelt_setting_is_warned_about_in_plain_mode(self):
        srv = ScriptedServer()
        srv.route("/", body=PAGE)
        cfg = self.env.write_config("site.cfg", [
            "Interactive false", "LocalPath %s" % self.env.mirror,
            "User tester@example.org", "Sleep 0", "RestrictDeph 0",
            "# a comment", "Zzzzzzzzzzzzzzzz 1", "add %s" % srv.url("/")])
        status, out, err = self.env.run_plain(cfg, srv)
        self.assertEqual(status, 0)
        self.assertEqual(err.decode(), (
            'Warning: %s line 5: unknown setting "RestrictDeph" ignored '
            '(did you mean "RestrictDepth"?)\n'
            'Warning: %s line 7: unknown setting "Zzzzzzzzzzzzzzzz" '
            'ignored\n') % (cfg, cfg))
        self.assertIn(b"200 %s stored as" % srv.url("/").encode(), out)


class FullScreenSummaryTest(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()
        os.makedirs(self.env.mirror)

    def tearDown(self):
        self.env.cleanup()

    def run_on_terminal(self, extra):
        srv = ScriptedServer()
        srv.route("/", body=GOOD_INDEX)
        srv.route("/a.html", body=PAGE)
        cfg = self.env.write_config("site.cfg", [
            "Interactive false", "LocalPath %s" % self.env.mirror,
            "User tester@example.org", "Sleep 0", "RestrictDepth 0",
            "RestrictDeph 0"] + extra + ["add %s" % srv.url("/")])
        status, session = self.env.run_to_end(cfg, srv)
        # The terminal turns each line end into "\r\n".
        return status, session.output.decode("latin-1").replace("\r\n", "\n")

    def test_modern_leaves_the_summary_after_the_screen_is_restored(self):
        status, output = self.run_on_terminal(["Modern TRUE"])
        self.assertEqual(status, 0)
        # After the screen was given back: the figures and where things are.
        tail = output[output.rindex("Execution summary\n"):]
        self.assertIn("  Total URLs found: 2\n", tail)
        self.assertIn("  Total files retrieved: 2\n", tail)
        self.assertIn("Local log: %s/locindex.html\n" % self.env.mirror, tail)
        self.assertIn("Remote log: %s/mapindex.html\n" % self.env.mirror, tail)
        self.assertTrue(tail.endswith("Recovery file: none written\n"), tail)
        self.assertNotIn("\x1b", tail)
        # The misspelt setting went to the local log, not to the screen.
        log = self.env.read(self.env.mirror, "locindex.html")
        self.assertIn('<br><font color=RED>Warning: %s/site.cfg line 6: '
                      'unknown setting "RestrictDeph" ignored (did you mean '
                      '"RestrictDepth"?)</font>\n' % self.env.cwd, log)
        self.assertNotIn("RestrictDeph", output)

    def test_a_quit_names_the_recovery_file_it_wrote(self):
        gate = threading.Event()
        srv = ScriptedServer()
        srv.route("/", body=GOOD_INDEX, gate=gate)
        srv.route("/a.html", body=PAGE)
        cfg = self.env.write_config("site.cfg", [
            "Interactive false", "LocalPath %s" % self.env.mirror,
            "User tester@example.org", "Sleep 0", "RestrictDepth 0",
            "Modern TRUE", "add %s" % srv.url("/")])
        try:
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                s.expect("Current URL: %s" % srv.url("/"), timeout=20)
                # Read at the latest before the next document is taken.
                s.send("Q")
                gate.set()
                status = s.wait(timeout=60)
        finally:
            gate.set()
            srv.shutdown()
        self.assertEqual(status, 0)
        output = s.output.decode("latin-1").replace("\r\n", "\n")
        restart = os.path.join(self.env.mirror, "restart.cfg")
        self.assertTrue(os.path.exists(restart))
        self.assertIn("Quit after processing is enabled.", output)
        self.assertIn("\nModern\tTRUE\n", self.env.read(restart))
        tail = output[output.rindex("Execution summary\n"):]
        self.assertTrue(tail.endswith("Recovery file: %s\n" % restart), tail)

    def test_without_modern_nothing_is_left(self):
        status, output = self.run_on_terminal([])
        self.assertEqual(status, 0)
        self.assertNotIn("Local log:", output)
        self.assertNotIn("Recovery file:", output)


if __name__ == "__main__":
    unittest.main()
