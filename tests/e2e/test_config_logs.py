"""Configuration files, start-up validation and the log files, seen from a
whole run of crawlmere that has no work and so ends at once."""

import os
import re
import shutil
import subprocess
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from pty_run import PtySession

NETNS_PREFIX = ["unshare", "--net", "sh", "-c",
                'ip link set lo up 2>/dev/null; exec "$0" "$@"']


def _netns_works():
    if shutil.which("unshare") is None:
        return False
    try:
        return subprocess.run(NETNS_PREFIX + ["true"], timeout=10,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


# The default User is looked up in the host database: the program runs in a
# network namespace of its own, where only the loopback interface exists.
NETNS = _netns_works()


def line_at(output, line):
    """Offset of a plain status line (the program ends it with "\\n\\r",
    which arrives as "\\r\\n\\r" while the pty translates newlines), or -1."""
    for end in (b"\n\r", b"\r\n\r"):
        at = output.find(line + end)
        if at >= 0:
            return at
    return -1


START_TEXT = r"\d\d:\d\d:\d\d on [A-Z][a-z]+day, \d\d [A-Z][a-z]+ \d{4}"

DIAGNOSIS = (b"ERROR: Unable to start Crawlmere/3.800\n\r"
             b"  Possible reasons:\n\r"
             b"\tStarting URL outside desired restrictions.\n\r"
             b"\tFile already exists.\n\r"
             b"\tNo/invalid starting URL.\n\r"
             b"\tUnable to contact initial host.\n\r")


def expected_log(which, heading):
    """The whole log of a run that started no crawl, as a pattern."""
    head = ("<html>\n<head>\n<title>Crawlmere/3.800 %s Logfile</title>\n"
            "</head>\n<body bgcolor=#FFFFFF>\n<H1>Crawlmere/3.800</H1>\n"
            "<H2>%s " % (which, heading))
    middle = ("</H2>\n<!-- Crawlmere/3.800 for RedHat Linux -->\n"
              "<B>Started by tester@example.org</B>\n"
              "<BR>Unretrieved links are expanded.\n"
              "<hr>\n<ul>\n"
              "<br><b>Aborting.</b></ul>\n"
              "\n<hr>\n<H3>Execution summary</H3>\n"
              "Total servers encountered: 0\n"
              "<BR>Total invalid servers: 0 (0.0%)\n"
              "<BR>Total URLs found: 0\n"
              "<BR>Total URLs failed: 0\n"
              "<BR>Total files retrieved: 0\n"
              "<BR>Total files unchanged: 0\n"
              "<BR>Total file errors: 0\n"
              "<BR>Total bytes retrieved: 0\n"
              "<BR>Total elapsed time: ")
    tail = "\n</body>\n</html>\n"
    return (re.escape(head) + START_TEXT + re.escape(middle) +
            r"00:00:0\d" + re.escape(tail))


@unittest.skipUnless(NETNS, "needs a private network namespace (unshare)")
class ConfigLogsTest(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()
        os.makedirs(self.env.mirror)

    def tearDown(self):
        self.env.cleanup()

    def run_crawlmere(self, args, timeout=20):
        with PtySession(NETNS_PREFIX + [CRAWLMERE] + args, stderr_to_pty=False,
                        **self.env.session_args()) as s:
            status = s.wait(timeout=timeout)
            return status, s.output, s.stderr

    def test_unattended_run_without_work_writes_every_file(self):
        mirror = self.env.mirror
        servers = os.path.join(self.env.root, "servers.txt")
        mailto = os.path.join(self.env.root, "mailto.txt")
        with open(servers, "w") as f:
            f.write("old.example.org  old server\n")
        cfg = self.env.write_config("run.cfg", [
            "# an unattended run",
            "Interactive: false",
            "User \"tester@example.org\"",
            "LocalPath " + mirror + "/",
            "Update-File TRUE",
            "Server-File " + servers,
            "MailTo-File\t" + mailto,
        ])
        status, out, err = self.run_crawlmere([cfg])
        self.assertEqual(status, 255, (out, err))
        self.assertTrue(err.endswith(DIAGNOSIS), err)
        for line in ("  Configuring from: " + cfg,
                     "Creating: Local map file: " + mirror + "/locindex.html",
                     "Creating: Remote map file: " + mirror + "/mapindex.html",
                     "Creating: Update file: " + mirror + "/update.cfg",
                     "Appending: Server file: " + servers,
                     "Appending: mailto file: " + mailto):
            self.assertGreaterEqual(line_at(out, line.encode()), 0, (line, out))
        self.assertNotIn(b"No configuration files found", out)

        local = self.env.read(mirror, "locindex.html")
        self.assertRegex(local, "^" + expected_log("Local", "Downloads from") + "$")
        remote = self.env.read(mirror, "mapindex.html")
        self.assertRegex(remote, "^" + expected_log(
            "Remote", "Remote site(s) mapping from") + "$")
        self.assertEqual(self.env.read(mirror, "update.cfg"),
                         "# File configurations\nFileCaseFormat none\n"
                         "FATFormat FALSE\n#\n")
        self.assertEqual(self.env.read(servers), "old.example.org  old server\n")
        self.assertEqual(self.env.read(mailto), "")

    def test_user_without_at_stops_before_the_logs(self):
        mirror = self.env.mirror
        cfg = self.env.write_config("run.cfg", [
            "Interactive false", "User tester", "LocalPath " + mirror,
            "Update-File true"])
        status, out, err = self.run_crawlmere([cfg])
        self.assertEqual(status, 255, (out, err))
        self.assertTrue(err.endswith(
            b"\n\rError: 'User' environment variable not set.\n\r"
            b"The user name should contain an '@'.\n\r"
            b"\"tester\" is not a valid username\n\r"
            b"  'User' must be set in the configuration file.  Aborting.\n\r"),
            err)
        self.assertNotIn(b"Unable to start", err)
        self.assertGreaterEqual(
            line_at(out, b"  Configuring from: " + cfg.encode()), 0, out)
        self.assertEqual(os.listdir(mirror), [])

    def test_files_are_read_in_their_fixed_order(self):
        etc_file = os.path.join(self.env.etc, ".clmrrc")
        home_file = os.path.join(self.env.home, "crawlmere.cfg")
        with open(etc_file, "w") as f:
            f.write("User tester@example.org\nLocalPath none-yet\n")
        with open(home_file, "w") as f:
            f.write("Interactive false\n")
        self.env.write_config("clmr.cfg", ["LocalPath " + self.env.mirror])
        arg = self.env.write_config("last.cfg", ["RemoteMapping false"])
        missing = os.path.join(self.env.root, "missing.cfg")
        status, out, err = self.run_crawlmere([arg, missing])
        self.assertEqual(status, 255, (out, err))
        lines = [b"  Configuring from: " + etc_file.encode(),
                 b"  Configuring from: " + home_file.encode(),
                 b"  Configuring from: ./clmr.cfg",
                 b"  Configuring from: " + arg.encode(),
                 b"Unable to open environment file: " + missing.encode()]
        at = [line_at(out, line) for line in lines]
        self.assertTrue(all(pos >= 0 for pos in at), (at, out))
        self.assertEqual(at, sorted(at))
        self.assertNotIn(b"No configuration files found", out)
        # RemoteMapping false from the last file: only the local log.
        self.assertEqual(sorted(os.listdir(self.env.mirror)), ["locindex.html"])

    def test_no_configuration_file_is_announced(self):
        with PtySession(NETNS_PREFIX + [CRAWLMERE], stderr_to_pty=False,
                        **self.env.session_args()) as s:
            # With the default Interactive the starting questions follow.
            s.expect(b"Enter starting URL: ", timeout=20)
            s.kill()
        # The notice, then an empty status line.
        self.assertRegex(s.output,
                         rb"  No configuration files found\.(\r?\n\r){2}")
        self.assertNotIn(b"Configuring from", s.output)


if __name__ == "__main__":
    unittest.main()
