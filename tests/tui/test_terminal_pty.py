"""The terminal interface on a real pseudo-terminal, through a test driver.

TUI_DRIVER names the driver program (tests/tui/pty_driver.cpp). While the
screen library holds the terminal, lines end exactly as written ("\\n\\r");
the text written after the terminal is restored passes the usual newline
translation again.
"""

import os
import unittest

from pty_run import PtySession

DRIVER = os.environ.get("TUI_DRIVER")

BOX_ERASE = b"\r\x1b[K\x1b[1A" * 6


def modes_after(command):
    """Runs the driver, then reports the terminal modes it left behind."""
    return ["sh", "-c", '"$0" "$1"; echo; stty -a', DRIVER, command]


@unittest.skipUnless(DRIVER, "TUI_DRIVER is not set")
class LineEditorOnTerminal(unittest.TestCase):
    def test_edits_echoes_and_restores_the_terminal(self):
        with PtySession(modes_after("readline")) as s:
            s.expect("prompt> ")
            s.send(b"  ab\x7fc\x15xyz\x08w \r", expect="result=")
            self.assertEqual(s.wait(), 0)
            out = s.output
        # Leading blanks are not taken; each erased character is wiped.
        self.assertIn(b"prompt> ab\b \bc\b \b\b \bxyz\b \bw \r\nresult=[xyw]\n\r", out)
        modes = out[out.index(b"speed "):]
        self.assertIn(b" icanon ", modes)
        self.assertIn(b" echo ", modes)
        self.assertNotIn(b"-echo ", modes)

    def test_message_box_waits_for_any_key(self):
        with PtySession([DRIVER, "box"]) as s:
            s.expect("[Press enter to continue]")
            s.send(b"k", expect="key=")
            self.assertEqual(s.wait(), 0)
            out = s.output
        self.assertIn(
            b"\n\r-----------------------------------------  \n\rWarning:\n\r\n\r"
            b"Look here.\n\r[Press enter to continue]\n\r"
            b"-----------------------------------------" + BOX_ERASE + b"key=107\n\r", out)

    def test_credentials_prompt_hides_the_password(self):
        with PtySession(modes_after("credentials")) as s:
            s.expect("  Enter user name: ")
            s.send(b"alice\r")
            s.expect("  Enter password: ")
            s.send(b"Wonder1and\r", expect="answer-length=")
            self.assertEqual(s.wait(), 0)
            out = s.output
        self.assertIn(b"\n\r\n\rPassword required for realm: Members\n\r"
                      b"  Enter user name: alice\r\n  Enter password: ", out)
        self.assertIn(b"answer-length=%d" % len(b"alice:Wonder1and"), out)
        self.assertNotIn(b"Wonder1and", out)
        self.assertIn(b" echo ", out[out.index(b"speed "):])

    def test_starting_questions(self):
        with PtySession([DRIVER, "questions"]) as s:
            s.expect("Enter starting URL: ")
            s.send(b"http:\\\\127.0.0.1:8080\r")
            s.expect("Enter local path to store files [\"none\" for log files only]: ")
            s.send(b"None\r")
            s.expect("Host restriction [yes|no|host|.domain]: yes")
            s.send(b"\r")
            s.expect("Should the host's subtree be restricted [yes|no|/path]: no")
            s.send(b"\x15/docs\r")
            s.expect("Enter maximum depth [0 for unlimited]: 0")
            s.send(b"\x7f4\r", expect="depth=")
            self.assertEqual(s.wait(), 0)
            out = s.output
        self.assertIn(b"url=[http://127.0.0.1:8080/] path=[] host=[yes] subtree=[/docs] depth=4", out)


@unittest.skipUnless(DRIVER, "TUI_DRIVER is not set")
class KeyCommandsOnTerminal(unittest.TestCase):
    def test_commands_change_the_settings(self):
        with PtySession([DRIVER, "keys"]) as s:
            s.expect("ready")
            s.send(b"w", expect="[paused]")
            s.expect("Wait after network access is enabled.")
            s.expect("System paused (paused after network traffic).\n\r"
                     "Press 'W' to continue.")
            before = len(s.output)
            s.send(b"W", expect="[handled]")
            self.assertIn(b"Wait after network access is disabled.", s.output[before:])
            s.send(b"n", expect="[handled]")
            s.send(b"d")
            s.expect("  Maximum depth is currently 0 (no limit).\n\r"
                     "  Enter new maximum depth: ")
            s.send(b"5\r", expect="[handled]")
            s.send(b"s")
            s.expect("Sleep is currently 0 seconds.\n\r"
                     "  Enter new sleep interval in seconds: ")
            s.send(b"2\r", expect="[handled]")
            s.send(b"z", expect="System Paused.")
            s.expect("[Press enter to continue]")
            s.send(b" ", expect="[handled]")
            s.send(b"q", expect="[handled]")
            s.send(b"Q", expect="[handled]")
            s.send(b"x", expect="depth=")
            self.assertEqual(s.wait(), 0)
            out = s.output
        self.assertIn(b"DNSLookup was false\nDNSLookup now true\n", out)
        self.assertIn(b"Sleep interval is 2 seconds.\n\r\n\r[handled]", out)
        self.assertIn(b"Quit after processing is enabled.", out)
        self.assertIn(b"Quit after processing is disabled.", out)
        self.assertIn(b"depth=5 sleep=2 dns=1 pause=0 quit=0", out)


if __name__ == "__main__":
    unittest.main()
