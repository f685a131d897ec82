"""An attended run on a terminal: the starting questions steer the crawl,
a server's request for a password is answered at the prompt without the
password being shown, and an interrupt at a prompt gives the terminal back.
"""

import base64
import os
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from pty_run import PtySession
from scripted_server import ScriptedServer

PATH_PROMPT = 'Enter local path to store files ["none" for log files only]: '
BOX_END = "[Press enter to continue]"


def answer_starting_questions(s, url, local_path, depth_keys="\r"):
    s.expect("Enter starting URL: ")
    s.send(url + "\r")
    # The configured LocalPath is shown as the editable default: erase it.
    s.expect(PATH_PROMPT)
    s.send("\x15" + local_path + "\r")
    s.expect("Host restriction [yes|no|host|.domain]: true")
    s.send("\r")
    s.expect("Should the host's subtree be restricted [yes|no|/path]: no")
    s.send("\r")
    s.expect("Enter maximum depth [0 for unlimited]: 1")
    s.send(depth_keys)


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.join(folder, n) for n in names]
    return found


class AttendedRun(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()
        # Interactive keeps its default (attended); no pause between requests.
        self.env.write_config("crawlmere.cfg", [
            "User tester@example.org", "Sleep 0", "DNSLookup false"])

    def tearDown(self):
        self.env.cleanup()

    def test_answers_start_the_crawl(self):
        with ScriptedServer() as srv:
            srv.route("/", body='<html><a href="deeper.html">d</a></html>')
            srv.route("/deeper.html", body="<html>deep</html>")
            with PtySession([CRAWLMERE], **self.env.session_args()) as s:
                # A host without a path gets the root path.
                answer_starting_questions(s, srv.url("/")[:-1], self.env.mirror)
                self.assertEqual(s.wait(timeout=60), 0)
                out = s.output
            gets = [l for l in srv.request_lines() if l.startswith("GET ")]
        self.assertIn(("Enter starting URL: %s\r\n" % srv.url("/")[:-1]).encode(), out)
        self.assertIn("GET / HTTP/1.0", gets)
        self.assertNotIn("GET /deeper.html HTTP/1.0", gets)  # depth 1 kept
        self.assertTrue(files_under(self.env.mirror))

    def test_none_stores_nothing(self):
        with ScriptedServer() as srv:
            srv.route("/", body="<html>home</html>")
            with PtySession([CRAWLMERE], **self.env.session_args()) as s:
                answer_starting_questions(s, srv.url("/"), "NONE")
                self.assertEqual(s.wait(timeout=60), 0)
        self.assertFalse(os.path.exists(self.env.mirror))
        self.assertTrue(os.path.exists(os.path.join(self.env.cwd, "mapindex.html")))

    def test_editing_the_answers(self):
        with ScriptedServer() as srv:
            srv.route("/", body='<html><a href="a.html">a</a></html>')
            srv.route("/a.html", body='<html><a href="b.html">b</a></html>')
            srv.route("/b.html", body="<html>b</html>")
            host = srv.url("/")[len("http://"):-1]
            with PtySession([CRAWLMERE], **self.env.session_args()) as s:
                s.expect("Enter starting URL: ")
                # An empty answer is not taken, nor are leading blanks;
                # backslashes become slashes and the bare host gets its "/".
                s.send("\r  http:\\\\" + host + "\r",
                       expect=PATH_PROMPT)
                s.send('\x15"None"\r',
                       expect="Host restriction [yes|no|host|.domain]: true")
                # Without a host restriction there is no subtree question.
                s.send("\x15no\r",
                       expect="no\r\nEnter maximum depth [0 for unlimited]: 1")
                s.send("\x7f0\r")
                self.assertEqual(s.wait(timeout=60), 0)
                out = s.output
            gets = [l for l in srv.request_lines() if l.startswith("GET ")]
        self.assertIn(("Enter starting URL: http:\\\\%s\r\n" % host).encode(), out)
        self.assertNotIn(b"subtree", out)
        self.assertEqual(gets, ["GET / HTTP/1.0", "GET /a.html HTTP/1.0",
                                "GET /b.html HTTP/1.0"])
        self.assertFalse(os.path.exists(self.env.mirror))
        self.assertTrue(os.path.exists(os.path.join(self.env.cwd, "mapindex.html")))

    def test_password_prompt_answers_the_server(self):
        token = base64.b64encode(b"alice:S3cret-pw").decode()
        with ScriptedServer() as srv:
            srv.route("/", body='<html><a href="private.html">p</a></html>')
            srv.route("/private.html", body="<html>inside</html>",
                      match=lambda head: ("Basic " + token) in head)
            srv.route("/private.html", status=401, body="no",
                      headers=[("WWW-Authenticate", 'Basic realm="Members"')])
            with PtySession([CRAWLMERE], **self.env.session_args()) as s:
                answer_starting_questions(s, srv.url("/"), self.env.mirror,
                                          depth_keys="\x7f2\r")
                # The realm is shown as the challenge gave it, quotes included.
                s.expect('Password required for realm: "Members"\n\r'
                         '  Enter user name: ', timeout=30)
                s.send("alice\r")
                s.expect("  Enter password: ")
                s.send("S3cret-pw\r")
                self.assertEqual(s.wait(timeout=60), 0)
                out = s.output
            private = [r for r in srv.requests
                       if r.startswith("GET /private.html ")]
        self.assertNotIn(b"S3cret-pw", out)
        self.assertEqual(len(private), 2, private)
        self.assertNotIn("uthorization", private[0])
        self.assertIn("Basic " + token, private[1])

    def test_interrupt_at_a_question_restores_the_terminal(self):
        # The shell ignores the interrupt itself and shows the modes after.
        script = "trap '' INT; \"$0\"; echo status=$?; stty -a"
        with PtySession(["sh", "-c", script, CRAWLMERE],
                        **self.env.session_args()) as s:
            s.expect("Enter starting URL: ")
            s.send("http://half\x03", expect="status=")
            self.assertEqual(s.wait(timeout=30), 0)
            out = s.output
        self.assertIn(b"status=2", out)
        modes = out[out.index(b"status="):]
        self.assertIn(b" echo ", modes)
        self.assertIn(b" icanon ", modes)


if __name__ == "__main__":
    unittest.main()
