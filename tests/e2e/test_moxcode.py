"""moxcode: the terminal dialogue and the encoded credential line."""

import base64
import os
import subprocess
import unittest

from pty_run import PtySession

MOXCODE = os.environ.get("MOXCODE_BIN", "moxcode")
BANNER = b"Moxcode 1.0: Base64 encoding for Basic WWW-Authentication\r\n"


def b64(raw):
    return base64.b64encode(raw)


def dialogue(name, password):
    """Runs moxcode on a pty, typing name and password at their prompts."""
    with PtySession([MOXCODE]) as s:
        s.expect("Enter user name: ")
        s.send(name + b"\r")
        s.expect("Enter password: ")
        s.send(password + b"\r")
        status = s.wait()
        return status, s.output


class MoxcodeOnTerminal(unittest.TestCase):
    def test_encodes_user_colon_password(self):
        cases = [
            # (user name, password)
            (b"Aladdin", b"open sesame"),
            (b"", b""),                      # the lone colon
            (b"John Q Public", b"pw"),       # blanks in the name are kept
            (b"u", b"p\xe9ss"),              # a byte above 127 is an octet
            (b"abc", b"de"),                 # "abc:de", a multiple of 3
            (b"abcd", b"de"),                # one byte more: two "="
        ]
        for name, password in cases:
            with self.subTest(name=name, password=password):
                status, out = dialogue(name, password)
                self.assertEqual(status, 0)
                expected = b"  base64 encoded: " + b64(name + b":" + password) + b"\r\n"
                self.assertIn(expected, out)
                self.assertTrue(out.endswith(expected), out[-200:])

    def test_known_encodings_from_the_standard(self):
        # Independent of any encoder: the textbook Basic credential and the
        # colon alone.
        status, out = dialogue(b"Aladdin", b"open sesame")
        self.assertIn(b"  base64 encoded: QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n", out)
        status, out = dialogue(b"", b"")
        self.assertIn(b"  base64 encoded: Og==\r\n", out)

    def test_banner_then_prompts_in_order(self):
        status, out = dialogue(b"alice", b"wonder")
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(BANNER), out[:120])
        name_at = out.index(b"Enter user name: ")
        pass_at = out.index(b"Enter password: ")
        line_at = out.index(b"  base64 encoded: ")
        self.assertLess(name_at, pass_at)
        self.assertLess(pass_at, line_at)
        # Two notice lines and an empty line come between banner and prompt.
        between = out[len(BANNER):name_at]
        self.assertEqual(between.count(b"\r\n"), 3)
        self.assertTrue(between.endswith(b"\r\n\r\n"))

    def test_password_is_not_echoed(self):
        status, out = dialogue(b"visible-user", b"Sup3rS3cret")
        self.assertEqual(status, 0)
        self.assertIn(b"visible-user", out)   # the user name is echoed
        self.assertNotIn(b"Sup3rS3cret", out)

    def test_long_input_is_encoded_whole(self):
        # Longer than any fixed buffer would hold: nothing is cut.
        name = b"n" * 300
        password = b"P" * 700
        status, out = dialogue(name, password)
        self.assertEqual(status, 0)
        self.assertIn(b"  base64 encoded: " + b64(name + b":" + password) + b"\r\n", out)
        self.assertNotIn(password, out)

    def test_echo_comes_back_after_the_password(self):
        # A shell reading after moxcode sees its input echoed again.
        script = MOXCODE + "; read x; echo done"
        with PtySession(["sh", "-c", script]) as s:
            s.expect("Enter user name: ")
            s.send(b"me\r")
            s.expect("Enter password: ")
            s.send(b"hidden\r")
            s.expect("base64 encoded: ")
            s.send(b"echoed-again\r", expect="done")
            self.assertEqual(s.wait(), 0)
            self.assertIn(b"echoed-again", s.output)
            self.assertNotIn(b"hidden", s.output)

    def test_interrupt_at_the_password_gives_echo_back(self):
        # The shell ignores the interrupt itself and reads on after moxcode
        # was stopped by it.
        script = "trap '' INT; " + MOXCODE + "; echo status=$?; read x; echo done"
        with PtySession(["sh", "-c", script]) as s:
            s.expect("Enter user name: ")
            s.send(b"me\r")
            s.expect("Enter password: ")
            s.send(b"half\x03", expect="status=")
            s.send(b"echoed-again\r", expect="done")
            self.assertEqual(s.wait(), 0)
            self.assertIn(b"echoed-again", s.output)
            self.assertNotIn(b"half", s.output)
            self.assertNotIn(b"base64 encoded", s.output)


class MoxcodeWithoutTerminal(unittest.TestCase):
    """No controlling terminal: both answers come from standard input."""

    def run_piped(self, data):
        return subprocess.run([MOXCODE], input=data, capture_output=True,
                              timeout=10, start_new_session=True)

    def test_carriage_return_ends_the_user_name(self):
        done = self.run_piped(b"bob\rsecret\n")
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.endswith(
            b"  base64 encoded: " + b64(b"bob:secret") + b"\n"))
        self.assertIn(b"Enter password: ", done.stderr)

    def test_end_of_input_leaves_both_empty(self):
        done = self.run_piped(b"")
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.endswith(b"  base64 encoded: Og==\n"))


if __name__ == "__main__":
    unittest.main()
