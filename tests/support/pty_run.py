"""Run a program under a pseudo-terminal for end-to-end tests.

The child gets a fresh session whose controlling terminal is the pty slave
(so readers that open /dev/tty work), TERM=xterm and an 80x24 window. The
test sends keys, waits for expected output and collects every byte the
child wrote. Every wait is bounded; a child still running at a deadline is
killed. Works without a terminal or standard input of its own (CI).

    with PtySession([binary]) as s:
        s.expect("Enter user name: ")
        s.send("alice\\r")
        status = s.wait()
    s.output  # all bytes, as the terminal received them

Output passes the pty line discipline: while the child leaves output
post-processing on, each "\\n" it writes arrives as "\\r\\n".
"""

import errno
import fcntl
import os
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time

DEFAULT_TIMEOUT = 10.0


class PtyTimeout(AssertionError):
    """An expected output did not appear, or the child did not end, in time."""


def _make_controlling_tty():
    # Runs in the child after setsid(): the slave on fd 0 becomes the
    # controlling terminal, so /dev/tty refers to it.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class PtySession:
    """One child process running on the slave side of a new pty."""

    def __init__(self, argv, env=None, cwd=None, rows=24, cols=80,
                 term="xterm", stderr_to_pty=True, extra_env=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ,
                    struct.pack("HHHH", rows, cols, 0, 0))
        child_env = dict(os.environ if env is None else env)
        child_env["TERM"] = term
        child_env["LINES"] = str(rows)
        child_env["COLUMNS"] = str(cols)
        if extra_env:
            child_env.update(extra_env)
        self._stderr_file = None
        stderr = slave
        if not stderr_to_pty:
            self._stderr_file = tempfile.TemporaryFile()
            stderr = self._stderr_file
        self.output = b""
        self._master = master
        self._eof = False
        try:
            self.proc = subprocess.Popen(
                argv, stdin=slave, stdout=slave, stderr=stderr,
                cwd=cwd, env=child_env, close_fds=True,
                start_new_session=True, preexec_fn=_make_controlling_tty)
        except BaseException:
            os.close(master)
            os.close(slave)
            raise
        os.close(slave)

    # -- context manager: always reap the child and close the master --
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self.proc.poll() is None:
            self.kill()
        if self._master is not None:
            os.close(self._master)
            self._master = None

    def kill(self):
        """Kill the child (and anything in its session) and reap it."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            except PermissionError:
                self.proc.kill()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass

    # -- output --
    def _read_some(self, timeout):
        """Read what is available within timeout; False once at EOF."""
        if self._eof or self._master is None:
            return False
        ready, _, _ = select.select([self._master], [], [], max(timeout, 0))
        if not ready:
            return True
        try:
            data = os.read(self._master, 65536)
        except OSError as e:
            if e.errno == errno.EIO:  # every slave descriptor is closed
                data = b""
            elif e.errno in (errno.EINTR, errno.EAGAIN):
                return True
            else:
                raise
        if not data:
            self._eof = True
            return False
        self.output += data
        return True

    def text(self):
        """All output so far, decoded leniently."""
        return self.output.decode("latin-1")

    def expect(self, needle, timeout=DEFAULT_TIMEOUT, start=0):
        """Wait until needle appears in the output after offset start.

        Returns the offset just past the match. Raises PtyTimeout (and kills
        the child) when it does not appear in time or the child ends first.
        """
        if isinstance(needle, str):
            needle = needle.encode("latin-1")
        deadline = time.monotonic() + timeout
        while True:
            pos = self.output.find(needle, start)
            if pos >= 0:
                return pos + len(needle)
            left = deadline - time.monotonic()
            at_eof = left > 0 and not self._read_some(min(left, 0.2))
            if left <= 0 or (at_eof and self.output.find(needle, start) < 0):
                self.kill()
                raise PtyTimeout("did not see %r; output so far: %r"
                                 % (needle, self.output[-2000:]))

    def read_for(self, seconds):
        """Collect output for a while (a bounded settle, not an assertion)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self._read_some(deadline - time.monotonic()):
                break

    # -- input --
    def send(self, data, expect=None, timeout=DEFAULT_TIMEOUT):
        """Type data (str or bytes); optionally wait for an expected text.

        Returns the offset past the expected text, or the output length.
        """
        if isinstance(data, str):
            data = data.encode("latin-1")
        start = len(self.output)
        deadline = time.monotonic() + timeout
        while data:
            _, writable, _ = select.select([], [self._master], [], 0.2)
            if writable:
                n = os.write(self._master, data)
                data = data[n:]
            else:
                # Keep draining so a child blocked on output can read on.
                self._read_some(0)
            if time.monotonic() > deadline:
                self.kill()
                raise PtyTimeout("could not send input in time")
        if expect is not None:
            return self.expect(expect, timeout=timeout, start=start)
        return len(self.output)

    # -- end --
    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Collect output until the child ends; return its exit status.

        The status is that of subprocess: a negative number for a signal.
        A child still running at the deadline is killed and PtyTimeout raised.
        """
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.kill()
                raise PtyTimeout("child did not end; output so far: %r"
                                 % self.output[-2000:])
            more = self._read_some(min(left, 0.2))
            status = self.proc.poll()
            if status is not None and not more:
                return status
            if status is not None:
                # Drain what is left without waiting for new output.
                while self._read_some(0.05):
                    if time.monotonic() > deadline:
                        break
                return status

    @property
    def stderr(self):
        """Standard error when it was kept apart from the pty."""
        if self._stderr_file is None:
            return b""
        self._stderr_file.seek(0)
        return self._stderr_file.read()


def run(argv, steps=(), timeout=DEFAULT_TIMEOUT, **kwargs):
    """Run argv on a pty, play steps, and return (status, output bytes).

    steps is a sequence of (expected text or None, keys to send): each step
    waits for its text (if any) and then types its keys.
    """
    with PtySession(argv, **kwargs) as session:
        for wanted, keys in steps:
            if wanted is not None:
                session.expect(wanted, timeout=timeout)
            if keys:
                session.send(keys)
        status = session.wait(timeout=timeout)
        return status, session.output
