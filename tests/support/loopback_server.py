"""What the test servers share: a listening socket on an ephemeral port (or
one asked for) of a loopback address, an accept loop bounded in connections (and, if asked, in
time) that hands each connection to a thread of its own, and an orderly
shutdown. Subclasses set up their own state, then call LoopbackServer's
__init__ last, and give _handle(conn)."""

import socket
import threading
import time


def ipv6_loopback_works():
    """True when a socket can be bound to ::1 here."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class LoopbackServer:
    # How long shutdown waits for each connection's thread.
    worker_join_timeout = 5.0

    def __init__(self, host="127.0.0.1", max_connections=1000, lifetime=None,
                 backlog=16, stop_when_done=False, port=0):
        self._stop = threading.Event()
        self._max_connections = max_connections
        self._deadline = None if lifetime is None else time.monotonic() + lifetime
        self._stop_when_done = stop_when_done
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._sock = socket.socket(family, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((host, port))
        self._sock.listen(backlog)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._workers = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _handle(self, conn):
        raise NotImplementedError

    def _close_connections(self):
        """Called by shutdown before it waits for the connection threads."""

    def _serve(self):
        count = 0
        while (not self._stop.is_set() and count < self._max_connections
               and (self._deadline is None or time.monotonic() < self._deadline)):
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            count += 1
            w = threading.Thread(target=self._handle, args=(conn,), daemon=True)
            self._workers = [t for t in self._workers if t.is_alive()]
            self._workers.append(w)
            w.start()
        if self._stop_when_done:
            self._stop.set()

    def shutdown(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self._close_connections()
        for w in list(self._workers):
            w.join(timeout=self.worker_join_timeout)
        try:
            self._sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.shutdown()
        return False


def read_request_head(conn, timeout, limit):
    """The bytes a client sent up to the blank line that ends its request
    head (and whatever came with them), read for at most timeout seconds of
    silence and cut off past limit bytes."""
    conn.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data and b"\n\n" not in data:
        if len(data) > limit:
            break
        try:
            chunk = conn.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data
