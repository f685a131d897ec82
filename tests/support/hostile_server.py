"""A raw-socket HTTP server on 127.0.0.1 for misbehaving-server tests, and a
pty session that measures the child's peak memory.

Where the scripted server answers with whole prepared responses, this one
hands each connection to a handler function that writes whatever it likes,
as slowly or as long as it likes (bounded by the server's stop event and
lifetime), so that endless, broken and enormous answers can be produced
without holding them in memory.

    srv = HostileServer()
    srv.page("/", b"<a href=a.html>a</a>")
    srv.handle("/a.html", lambda conn, req, stop: ...)
    ...
    srv.shutdown()

A handler gets the connected socket, the Request (method, target, path,
host, text) and a threading.Event that is set when the server stops; it
returns when it is done, and the server then closes the connection (unless
the handler closed it itself). Absolute request targets (through a proxy)
are routed by their path, and their host is kept in Request.host.
"""

import os
import socket
import struct
import threading
import time
import urllib.parse

from loopback_server import LoopbackServer, read_request_head
from pty_run import PtySession, PtyTimeout

READ_TIMEOUT = 10.0          # seconds a client may take to send its request
MAX_HEAD_BYTES = 64 * 1024   # a longer request head is cut off


class Request:
    def __init__(self, text):
        self.text = text
        first = text.split("\n", 1)[0].rstrip("\r")
        parts = first.split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else "/"
        self.host = None
        self.path = self.target
        if "://" in self.target:
            split = urllib.parse.urlsplit(self.target)
            self.host = split.netloc
            self.path = split.path or "/"
            if split.query:
                self.path += "?" + split.query


def html_response(body, status=200, reason="OK", content_type="text/html",
                  headers=()):
    """The bytes of a whole HTTP/1.0 answer."""
    if isinstance(body, str):
        body = body.encode("latin-1")
    lines = ["HTTP/1.0 %d %s" % (status, reason)]
    if content_type is not None:
        lines.append("Content-Type: " + content_type)
    lines.append("Content-Length: %d" % len(body))
    lines.extend("%s: %s" % h for h in headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def send_stream(conn, chunks, stop, pause=0.0):
    """Send the chunks of an iterable until it ends, the peer goes away or
    the server stops. Returns the number of bytes sent."""
    sent = 0
    for chunk in chunks:
        if stop.is_set():
            break
        try:
            conn.sendall(chunk)
        except OSError:
            break
        sent += len(chunk)
        if pause:
            stop.wait(pause)
    return sent


def reset(conn):
    """Close the connection with a TCP reset instead of an orderly end."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                    struct.pack("ii", 1, 0))
    conn.close()


class HostileServer(LoopbackServer):
    """Accepts connections on 127.0.0.1 (or another loopback address) in a
    daemon thread, at most max_connections of them, for at most lifetime
    seconds."""

    def __init__(self, host="127.0.0.1", max_connections=2000, lifetime=240):
        self.requests = []           # Request objects, in arrival order
        self._handlers = {}
        self._lock = threading.Lock()
        self._conns = set()
        self.host = host
        super().__init__(host, max_connections=max_connections,
                         lifetime=lifetime, backlog=64, stop_when_done=True)

    @property
    def stop_event(self):
        return self._stop

    def url(self, path="/"):
        return "http://%s:%d%s" % (self.host, self.port, path)

    def handle(self, path, handler):
        with self._lock:
            self._handlers[path] = handler

    def fallback(self, handler):
        """Handler for every path without one of its own."""
        self.handle(None, handler)

    def page(self, path, body, **kwargs):
        data = html_response(body, **kwargs)
        self.handle(path, lambda conn, req, stop: conn.sendall(data))

    def raw(self, path, data):
        self.handle(path, lambda conn, req, stop: conn.sendall(data))

    def paths_requested(self):
        with self._lock:
            return [r.path for r in self.requests]

    def _close_connections(self):
        with self._lock:
            conns = list(self._conns)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _read_head(self, conn):
        data = read_request_head(conn, READ_TIMEOUT, MAX_HEAD_BYTES)
        conn.settimeout(None)
        return data.decode("latin-1")

    def _handle(self, conn):
        with self._lock:
            self._conns.add(conn)
        try:
            req = Request(self._read_head(conn))
            with self._lock:
                self.requests.append(req)
                handler = (self._handlers.get(req.path)
                           or self._handlers.get(None))
            if handler is None:
                conn.sendall(html_response(b"not found", 404, "Not Found"))
            else:
                handler(conn, req, self._stop)
        except OSError:
            pass
        finally:
            with self._lock:
                self._conns.discard(conn)
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()


class MeasuredSession(PtySession):
    """A PtySession whose child is reaped with os.wait4, so that its
    resource usage (peak resident memory) is known after wait(). Only the
    last megabyte or two of output is kept (expect offsets are not stable).
    The peak includes what the child shared with this process when it was
    forked, so it is an upper bound of the program's own."""

    rusage = None

    KEEP_OUTPUT = 1 << 20   # bytes of the latest output kept

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        # Grows in place and keeps only the latest output: a run that prints
        # megabytes must neither cost a copy of everything at every read nor
        # swell this process, whose size at the fork counts in the child's
        # peak memory.
        self.output = bytearray()

    def _read_some(self, timeout):
        more = super()._read_some(timeout)
        if len(self.output) > 2 * self.KEEP_OUTPUT:
            del self.output[:-self.KEEP_OUTPUT]
        return more

    def _reap(self, block):
        if self.proc.returncode is not None:
            return self.proc.returncode
        try:
            pid, status, usage = os.wait4(self.proc.pid,
                                          0 if block else os.WNOHANG)
        except ChildProcessError:
            return self.proc.poll()
        if pid == 0:
            return None
        self.rusage = usage
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        return self.proc.returncode

    def wait(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.kill()
                raise PtyTimeout("child did not end; output so far: %r"
                                 % self.output[-2000:])
            more = self._read_some(min(left, 0.2))
            status = self._reap(False)
            if status is not None:
                while more and self._read_some(0.05):
                    if time.monotonic() > deadline:
                        break
                return status

    def kill(self):
        if self.proc.returncode is None:
            try:
                os.killpg(self.proc.pid, 9)
            except (ProcessLookupError, PermissionError):
                pass
            self._reap(True)

    def close(self):
        self.kill()
        super().close()

    @property
    def peak_rss_bytes(self):
        """Peak resident set size of the child (Linux reports kilobytes)."""
        return None if self.rusage is None else self.rusage.ru_maxrss * 1024

    def open_descriptors(self):
        """The child's open descriptors, as {number: target}."""
        base = "/proc/%d/fd" % self.proc.pid
        found = {}
        for name in os.listdir(base):
            try:
                found[int(name)] = os.readlink(os.path.join(base, name))
            except OSError:
                pass
        return found

    def in_syscall(self, numbers):
        """True when the child is blocked in one of the system calls."""
        try:
            with open("/proc/%d/syscall" % self.proc.pid) as f:
                first = f.read().split(" ", 1)[0]
        except OSError:
            return False
        return first.isdigit() and int(first) in numbers
