"""Plain mode: crawlmere run the way cron or a CI job runs it, with no
terminal (standard output to a file, TERM unset, no controlling terminal).

The whole-program mirror of the fixture site, run so, gives the same mirror
tree, saved bytes, logs and report files as under a terminal: every check
of the terminal run is made again on it. Its output is plain text, one line
per document and the execution summary, without a single escape byte. A
signal still ends the run in order; checkpoints are written. A run that
needs the keyboard ends at once, saying so, and writes nothing.
"""

import os
import re
import signal
import socket
import unittest

import test_crawl_whole_run as whole
from crawl_env import CRAWLMERE, CrawlEnv
from hostile_server import HostileServer, reset
from pty_run import PtySession
from scripted_server import ScriptedServer

# Bytes a plain report may hold besides printable ASCII.
ALLOWED_CONTROLS = {ord("\n")}


def control_bytes(data):
    return sorted({b for b in data if (b < 0x20 or b == 0x7F)
                   and b not in ALLOWED_CONTROLS})


class PlainWholeRunTest(whole.WholeRunTest):
    """Every check of the terminal run, on the same run made in plain mode,
    and the checks of the plain report itself."""

    @classmethod
    def run_crawl(cls, env, cfg, srv):
        status, out, err = env.run_plain(cfg, srv)
        cls.plain_out, cls.plain_err = out, err
        return status, out.decode("latin-1")

    def test_report_holds_no_screen_control(self):
        self.assertNotIn(b"\x1b", self.plain_out)
        self.assertEqual(control_bytes(self.plain_out), [])
        self.assertEqual(self.plain_err, b"")

    def test_one_line_per_document(self):
        local = {"/": "index.html", "/sub/": "sub/index.html",
                 "/dir2": "dir2/index.html"}
        failed = {"/missing.html": (404, "bad URL"),
                  "/secret/private.html": (401, "authentication failed")}
        expected = []
        for path in whole.RETRIEVED:
            size = self.response_size(path)
            if path in failed:
                code, why = failed[path]
                expected.append("%d %s%s not stored: %s (%d bytes)"
                                % (code, self.S, path, why, size))
            else:
                name = local.get(path, path.lstrip("/"))
                expected.append("200 %s%s stored as %s/%s/%s (%d bytes)"
                                % (self.S, path, self.M, self.H, name, size))
        lines = self.output.split("\n")
        documents = [l for l in lines if re.match(r"(\d{3}|---) ", l)]
        self.assertEqual(documents, expected)

    def test_ends_with_the_execution_summary(self):
        log_summary = self.summary()
        block = log_summary.split("<H3>Execution summary</H3>\n")[1]
        block = block.split("</body>")[0].replace("<BR>", "")
        expected = block.rstrip("\n").split("\n")
        lines = self.output.rstrip("\n").split("\n")
        got = [re.sub(r"Total elapsed time: \d\d+:\d\d:\d\d$",
                      "Total elapsed time: ELAPSED", l)
               for l in lines[-len(expected):]]
        self.assertEqual(got, expected)
        self.assertEqual(lines[-len(expected) - 1], " ")

    def test_status_lines_of_the_start_are_plain_lines(self):
        for line in ("  Configuring from: %s/site.cfg" % self.env.cwd,
                     "Creating: Local map file: %s/locindex.html" % self.M,
                     "Creating: Update file: %s/update.cfg" % self.M):
            self.assertIn("\n" + line + "\n", self.output)


class PlainRunTest(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()

    def tearDown(self):
        self.env.cleanup()

    def config(self, mirror, url, extra=()):
        return self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + mirror, "RemoteMapping true", "DNSLookup false",
            "RestrictDepth 0"] + list(extra) + ["add " + url])

    def assert_closed_in_order(self, mirror, aborted):
        for log in ("locindex.html", "mapindex.html"):
            text = self.env.read(mirror, log)
            at = text.find("<br><b>Aborting.</b>")
            self.assertEqual(at >= 0, aborted, text[-300:])
            self.assertIn("<H3>Execution summary</H3>", text[max(at, 0):])
            self.assertTrue(text.endswith("</body>\n</html>\n"), text[-200:])

    def test_signal_during_a_retrieval_aborts_in_order(self):
        for sig, expected in ((signal.SIGINT, 2), (signal.SIGTERM, 15)):
            with self.subTest(sig=sig):
                mirror = os.path.join(self.env.root, "mirror-%d" % expected)
                with ScriptedServer() as srv:
                    # Every request waits; the signal arrives meanwhile.
                    for path in ("/robots.txt", "/slow.html"):
                        srv.route(path, delay=30, body="<html></html>")
                    cfg = self.config(mirror, srv.url("/slow.html"))
                    proc, out, err = self.env.start_plain([cfg])
                    try:
                        self.assertTrue(srv.wait_for_requests(1))
                        proc.send_signal(sig)
                        self.assertEqual(proc.wait(timeout=20), expected)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                self.assert_closed_in_order(mirror, aborted=True)
                report = self.env.read(out, mode="rb")
                self.assertEqual(control_bytes(report), [])
                self.assertIn(b"Creating: Local map file: ", report)

    def test_usage_request_without_a_terminal(self):
        proc, out, err = self.env.start_plain(["-help"])
        self.assertEqual(proc.wait(timeout=20), 255)
        self.assertEqual(self.env.read(err, mode="rb"),
                         b"A World Wide Web Mirroring and Mapping Tool\n\r"
                         b"Usage:\n\r  " + CRAWLMERE.encode() +
                         b" [<environment_file> ...]\n\r")
        report = self.env.read(out, mode="rb")
        self.assertEqual(control_bytes(report), [])
        self.assertIn(b"Crawlmere/3.800 for RedHat Linux\n", report)

    def test_checkpoints_are_written(self):
        mirror = self.env.mirror
        with ScriptedServer() as srv:
            srv.route("/", body='<html><a href="a.html">a</a>'
                                '<a href="b.html">b</a></html>')
            srv.route("/a.html", body="<html>a</html>")
            srv.route("/b.html", body="<html>b</html>")
            cfg = self.config(mirror, srv.url("/"), [
                "Sleep 1", "CheckPointSeconds 1", "CheckPointNumFiles 2"])
            status, out, err = self.env.run_plain(cfg, srv)
        self.assertEqual(status, 0, out[-1000:] + err)
        self.assert_closed_in_order(mirror, aborted=False)
        checkpoints = sorted(n for n in os.listdir(mirror)
                             if re.fullmatch(r"restart\d\.cfg", n))
        self.assertTrue(checkpoints, os.listdir(mirror))
        text = self.env.read(mirror, checkpoints[0])
        self.assertIn("Interactive\tFALSE-RESTART\n", text)
        self.assertEqual(control_bytes(out), [])

    def test_a_broken_transfer_is_named_so(self):
        # Documents cut short, by a reset before the announced length and
        # by a reset of an answer without one: each line says why.
        mirror = self.env.mirror
        cut = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
        answers = {"/short.html": cut + b"Content-Length: 900\r\n\r\n<p>short</p>",
                   "/reset.html": cut + b"\r\n<p>no length</p>"}

        def handler(conn, req, stop):
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.sendall(answers[req.path])
            reset(conn)
        srv = HostileServer()
        srv.page("/", '<a href="short.html">s</a><a href="reset.html">r</a>')
        for path in answers:
            srv.handle(path, handler)
        cfg = self.config(mirror, srv.url("/"), ["Sleep 0"])
        status, out, err = self.env.run_plain(cfg, srv)
        self.assertEqual(status, 0, out[-1000:] + err)
        lines = out.decode("latin-1").split("\n")
        for path, answer in sorted(answers.items()):
            self.assertIn("200 %s not stored: broken transfer (%d bytes)"
                          % (srv.url(path), len(answer)), lines)

    def test_terminal_without_a_known_type_gives_plain_mode(self):
        # Standard output is a terminal, but TERM is empty or unknown.
        for term in ("", "no-such-terminal"):
            with self.subTest(term=term):
                mirror = os.path.join(self.env.root, "m-" + (term or "unset"))
                with ScriptedServer() as srv:
                    srv.route("/", body="<html>one page</html>")
                    cfg = self.config(mirror, srv.url("/"), ["Sleep 0"])
                    with PtySession([CRAWLMERE, cfg], term=term,
                                    **self.env.session_args()) as s:
                        status = s.wait(timeout=30)
                    srv.shutdown()
                self.assertEqual(status, 0, s.output[-1000:])
                self.assertNotIn(b"\x1b", s.output)
                self.assertIn(("200 %s stored as %s/127.0.0.1_%d/index.html"
                               % (srv.url("/"), mirror, srv.port)).encode(),
                              s.output)
                self.assertEqual(self.env.read(mirror, "127.0.0.1_%d" % srv.port,
                                               "index.html"),
                                 "<html>one page</html>")


class InteractiveWithoutTerminalTest(unittest.TestCase):
    """A run that would ask at the keyboard ends before it writes anything."""

    def setUp(self):
        self.env = CrawlEnv()

    def tearDown(self):
        self.env.cleanup()

    def test_refused_with_a_clear_message(self):
        # (Interactive value, how it is started, what the message names)
        cases = [
            ("true", "file", "standard output is not a terminal"),
            ("TRUE-RESTART", "file", "standard output is not a terminal"),
            ("anything", "file", "standard output is not a terminal"),
            ("true", "pty:", "TERM is not set"),
            ("true", "pty:no-such-terminal",
             'TERM "no-such-terminal" names no known terminal'),
        ]
        for value, start, why in cases:
            with self.subTest(interactive=value, start=start):
                mirror = os.path.join(self.env.root, "never")
                cfg = self.env.write_config("ask.cfg", [
                    "User tester@example.org", "Interactive " + value,
                    "LocalPath " + mirror, "Update-File true",
                    "Server-File " + os.path.join(mirror, "servers.txt"),
                    "CheckPointSeconds 1",
                    "add http://127.0.0.1:9/"])
                before = sorted(os.listdir(self.env.cwd))
                if start == "file":
                    status, out, err = self.env.run_plain(cfg)
                else:
                    with PtySession([CRAWLMERE, cfg], term=start[4:],
                                    stderr_to_pty=False,
                                    **self.env.session_args()) as s:
                        status = s.wait(timeout=20)
                    out, err = s.output, s.stderr
                self.assertEqual(status, 255)
                self.assertIn(("needs a terminal (%s)" % why).encode(), err)
                self.assertIn(b'"Interactive false"', err)
                self.assertNotIn(b"\x1b", out + err)
                self.assertNotIn(b"Enter starting URL", out)
                self.assertFalse(os.path.exists(mirror))
                self.assertEqual(sorted(os.listdir(self.env.cwd)), before)


if __name__ == "__main__":
    unittest.main()
