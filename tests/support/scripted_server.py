"""A small HTTP/1.0 server on 127.0.0.1 for tests.

It serves files from a fixture directory and/or scripted routes, and records
every request it received (request line and headers, exactly as sent) so tests
can assert on the request text. Each response closes the connection, unless
the server is made with a keep-alive policy (see ScriptedServer).

Usage:
    with ScriptedServer(root="/path/to/fixtures") as srv:
        srv.route("/moved", status=302, headers={"Location": "/new"})
        srv.route("/secret", status=401,
                  headers={"WWW-Authenticate": 'Basic realm="area"'})
        srv.route("/raw", raw=b"HTTP/1.0 200 OK\\r\\n\\r\\nhello")
        url = srv.url("/index.html")
        ...
        assert srv.requests[0].startswith("GET /index.html HTTP/1.0")

Route options:
    status      int, default 200
    reason      text after the status code, default from the status
    headers     dict or list of (name, value); Content-Type defaults to
                text/html unless given (pass content_type=None for none)
    body        bytes or str
    delay       seconds to wait before answering (bounded by max_delay)
    body_delay  seconds to wait between the head and the body
    gate        a threading.Event the answer waits for (bounded by max_delay)
    raw         bytes sent as they are instead of a built response
    close_without_reply  True: close the connection without answering
    times       answer only this many times, then fall back to the next
                route registered for the same path (or the directory)
    match       optional callable(request_text) -> bool to select the route
    close       True: a keep-alive server closes the connection after this
                answer
A route's path may include a query ("/a?b=1"); a request matches a route
when its target (or, through a proxy, the path of its absolute URL) equals
the route path.
"""

import email.utils
import mimetypes
import os
import socket
import ssl
import struct
import threading
import time
import urllib.parse

from loopback_server import LoopbackServer, read_request_head

_REASONS = {
    200: "OK", 201: "Created", 204: "No Content", 301: "Moved Permanently",
    302: "Found", 303: "See Other", 304: "Not Modified",
    307: "Temporary Redirect", 400: "Bad Request", 401: "Unauthorized",
    403: "Forbidden", 404: "Not Found", 407: "Proxy Authentication Required",
    500: "Internal Server Error", 501: "Not Implemented",
    503: "Service Unavailable",
}

MAX_HEAD_BYTES = 1 << 20      # a request head larger than this is cut off
READ_TIMEOUT = 10.0           # seconds a client may stay silent
MAX_DELAY = 30.0              # upper bound for scripted delays


class Route:
    def __init__(self, path, status=200, reason=None, headers=None, body=b"",
                 delay=0.0, body_delay=0.0, raw=None,
                 close_without_reply=False, times=None, match=None,
                 content_type="text/html", close=False, gate=None):
        self.path = path
        self.gate = gate
        self.status = status
        self.reason = reason
        if headers is None:
            headers = []
        elif isinstance(headers, dict):
            headers = list(headers.items())
        self.headers = list(headers)
        self.body = body.encode("latin-1") if isinstance(body, str) else body
        self.delay = min(float(delay), MAX_DELAY)
        self.body_delay = min(float(body_delay), MAX_DELAY)
        self.raw = raw.encode("latin-1") if isinstance(raw, str) else raw
        self.close_without_reply = close_without_reply
        self.times = times
        self.match = match
        self.content_type = content_type
        self.close = close
        self.hits = 0

    def usable(self, request_text):
        if self.times is not None and self.hits >= self.times:
            return False
        if self.match is not None and not self.match(request_text):
            return False
        return True

    def response_bytes(self):
        if self.raw is not None:
            return self.raw, b""
        reason = self.reason
        if reason is None:
            reason = _REASONS.get(self.status, "Status")
        lines = ["HTTP/1.0 %d %s" % (self.status, reason)]
        names = {n.lower() for n, _ in self.headers}
        if self.content_type is not None and "content-type" not in names:
            lines.append("Content-Type: %s" % self.content_type)
        if "content-length" not in names:
            lines.append("Content-Length: %d" % len(self.body))
        for name, value in self.headers:
            lines.append("%s: %s" % (name, value))
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        return head, self.body


class ScriptedServer(LoopbackServer):
    """An HTTP server on 127.0.0.1 with an ephemeral port, in a daemon thread."""

    # A worker may be in a scripted delay.
    worker_join_timeout = MAX_DELAY + 1

    def __init__(self, root=None, max_requests=1000, server_name=None,
                 tls=None, host="127.0.0.1", keep_alive=None, port=0):
        # tls: an ssl.SSLContext for the server side; every connection then
        # speaks HTTP inside TLS. host: 127.0.0.1 or ::1.
        # keep_alive: None, every answer closes its connection; or a
        # KeepAlive policy: answers carry an HTTP/1.1 status line (and are
        # otherwise the same bytes), and a connection whose request asked
        # for "Connection: keep-alive" stays open for the next request while
        # the answer had its length and the policy keeps it.
        # port: 0 for an ephemeral one.
        self.keep_alive = keep_alive
        self.connections = 0        # connections accepted
        self.dropped = 0            # requests on kept connections not answered
        self._open = set()
        self.tls = tls
        self._host = host
        self.root = os.path.abspath(root) if root else None
        self.max_requests = max_requests
        self.server_name = server_name
        self.requests = []          # raw request heads, decoded as latin-1
        self.secure_requests = []   # for each request: whether it came over TLS
        self.request_bodies = []    # whatever followed the head in the same read
        self._routes = []
        self._lock = threading.Lock()
        super().__init__(host, max_connections=max_requests, port=port)

    # ---- public helpers -------------------------------------------------
    @property
    def host(self):
        return self._host

    def url(self, path="/"):
        host = "[%s]" % self._host if ":" in self._host else self._host
        return "%s://%s:%d%s" % ("https" if self.tls else "http", host, self.port, path)

    def route(self, path, **kwargs):
        r = Route(path, **kwargs)
        with self._lock:
            self._routes.append(r)
        return r

    def clear_routes(self):
        with self._lock:
            self._routes = []

    def request_lines(self):
        """First line of every recorded request."""
        with self._lock:
            return [r.split("\r\n", 1)[0] for r in self.requests]

    def wait_for_requests(self, count, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self._lock:
                if len(self.requests) >= count:
                    return True
            time.sleep(0.01)
        return False

    def wait_for_request(self, line, timeout=10.0, after=0):
        """True once a request whose first line is line has arrived among
        the requests recorded after the first `after` ones."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if line in self.request_lines()[after:]:
                return True
            time.sleep(0.02)
        return False

    # ---- serving --------------------------------------------------------
    def _read_head(self, conn):
        data = read_request_head(conn, READ_TIMEOUT, MAX_HEAD_BYTES)
        for sep in (b"\r\n\r\n", b"\n\n"):
            i = data.find(sep)
            if i >= 0:
                return data[:i + len(sep)], data[i + len(sep):]
        return data, b""

    def _pick_route(self, target, text):
        path = target
        if "://" in target:
            parts = urllib.parse.urlsplit(target)
            path = parts.path or "/"
            if parts.query:
                path += "?" + parts.query
        with self._lock:
            for r in self._routes:
                if r.path == path and r.usable(text):
                    r.hits += 1
                    return r, path
        return None, path

    def _file_response(self, path, method):
        if self.root is None:
            return Route(path, status=404, body=b"not found").response_bytes()
        rel = urllib.parse.unquote(path.split("?", 1)[0]).lstrip("/")
        full = os.path.abspath(os.path.join(self.root, rel))
        if not (full == self.root or full.startswith(self.root + os.sep)):
            return Route(path, status=403, body=b"forbidden").response_bytes()
        if os.path.isdir(full):
            full = os.path.join(full, "index.html")
        if not os.path.isfile(full):
            return Route(path, status=404, body=b"not found").response_bytes()
        with open(full, "rb") as f:
            body = f.read()
        ctype = mimetypes.guess_type(full)[0] or "application/octet-stream"
        mtime = email.utils.formatdate(os.path.getmtime(full), usegmt=True)
        r = Route(path, body=body, content_type=ctype,
                  headers=[("Last-Modified", mtime)])
        head, body = r.response_bytes()
        return head, (b"" if method == "HEAD" else body)

    def _secure(self, conn):
        """Whether this connection speaks TLS: all do when tls is set."""
        return self.tls is not None

    def _handle(self, conn):
        secure = False
        try:
            conn.settimeout(READ_TIMEOUT)
            secure = self._secure(conn)
            if secure:
                conn = self.tls.wrap_socket(conn, server_side=True)
        except OSError:
            conn.close()
            return
        with self._lock:
            self.connections += 1
            self._open.add(conn)
        try:
            if self.keep_alive is None:
                head, rest = self._read_head(conn)
                self._answer(conn, head, rest, secure)
            else:
                self._serve_kept(conn, secure)
        except OSError:
            pass
        finally:
            with self._lock:
                self._open.discard(conn)
            if secure:
                try:
                    conn = conn.unwrap()
                except (OSError, ValueError):
                    pass
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    def _answer(self, conn, head, rest, secure, version=b"HTTP/1.0 "):
        """Records the request and sends its answer; the route answered
        (None for a file), or False when it was closed without a reply."""
        text = head.decode("latin-1")
        with self._lock:
            self.requests.append(text)
            self.secure_requests.append(secure)
            self.request_bodies.append(rest)
        first = text.split("\r\n", 1)[0].split("\n", 1)[0]
        parts = first.split(" ")
        method = parts[0] if parts else ""
        target = parts[1] if len(parts) > 1 else "/"
        route, path = self._pick_route(target, text)
        if route is None:
            head_out, body_out = self._file_response(path, method)
        else:
            if route.delay:
                self._stop.wait(route.delay)
            if route.gate is not None:
                route.gate.wait(MAX_DELAY)
            if route.close_without_reply:
                return False
            head_out, body_out = route.response_bytes()
            if method == "HEAD" and route.raw is None:
                body_out = b""
        if self.server_name and route is not None and route.raw is None:
            head_out = head_out.replace(
                b"\r\n", ("\r\nServer: %s\r\n" % self.server_name)
                .encode("latin-1"), 1)
        if (route is None or route.raw is None) and head_out.startswith(b"HTTP/1.0 "):
            head_out = version + head_out[len(b"HTTP/1.0 "):]
        conn.sendall(head_out)
        if route is not None and route.body_delay and body_out:
            self._stop.wait(route.body_delay)
        if body_out:
            conn.sendall(body_out)
        return route

    def _serve_kept(self, conn, secure):
        """Requests one after another on the connection while the client
        asks for keep-alive and the policy keeps it open."""
        served = 0
        while not self._stop.is_set():
            head, rest = self._read_head(conn)
            if not head:
                return
            if served > 0:
                action = self.keep_alive.reused(served)
                if action != "answer":
                    with self._lock:
                        self.dropped += 1
                    if action == "reset":
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                        struct.pack("ii", 1, 0))
                        conn.close()
                    return
            route = self._answer(conn, head, rest, secure, b"HTTP/1.1 ")
            served += 1
            asked = "\nconnection: keep-alive\r" in head.decode("latin-1").lower()
            if (route is False or not asked or (route is not None and (route.raw is not None or route.close))
                    or not self.keep_alive.keep_after(served)):
                return

    def _close_connections(self):
        with self._lock:
            conns = list(self._open)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class KeepAlive:
    """How a keep-alive server treats its connections: after each answer
    whether it keeps the connection (keep_after, given the number answered
    on it so far), and for each later request on a kept connection whether
    it answers, closes without answering, or resets ("answer", "close",
    "reset"). This one keeps every connection and answers every request."""

    def keep_after(self, served):
        return True

    def reused(self, served):
        return "answer"


class ResetsKeptConnections(KeepAlive):
    """Answers only the first request of a connection: any later one is met
    with a reset."""

    def reused(self, served):
        return "reset"


class RandomKeepAlive(KeepAlive):
    """Keeps or closes at random (a seeded generator, so a run repeats):
    after an answer the connection may be closed at once; a request on a
    kept connection may be answered, dropped by a close, or reset."""

    def __init__(self, seed):
        import random
        self._random = random.Random(seed)
        self._lock = threading.Lock()

    def keep_after(self, served):
        with self._lock:
            return self._random.random() < 0.7

    def reused(self, served):
        with self._lock:
            roll = self._random.random()
        return "answer" if roll < 0.6 else ("close" if roll < 0.8 else "reset")


def _routes_from_json(text):
    """Route dicts from JSON; "body" and "raw" are latin-1 text."""
    import json
    routes = []
    for item in json.loads(text):
        item = dict(item)
        path = item.pop("path")
        if "headers" in item:
            item["headers"] = [tuple(h) for h in item["headers"]]
        routes.append((path, item))
    return routes


def main(argv=None):
    """Command-line use, for tests written in other languages:

    scripted_server.py [--root DIR] [--routes FILE.json] [--record FILE]
                       [--lifetime SECONDS] [--tls-cert PEM --tls-key PEM]

    Prints "PORT <n>" on a line of its own, serves until its standard input
    reaches end of file (or the lifetime passes, 60 seconds by default), then
    writes every request head it received into the record file, each one
    followed by a NUL byte, and exits.
    """
    import argparse
    import sys
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--routes")
    parser.add_argument("--record")
    parser.add_argument("--lifetime", type=float, default=60.0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args(argv)
    tls = None
    if args.tls_cert:
        from tls_certs import server_context
        tls = server_context(args.tls_cert, args.tls_key)
    with ScriptedServer(root=args.root, tls=tls) as srv:
        if args.routes:
            with open(args.routes, encoding="utf-8") as f:
                for path, options in _routes_from_json(f.read()):
                    srv.route(path, **options)
        print("PORT %d" % srv.port, flush=True)
        done = threading.Event()

        def wait_for_eof():
            try:
                sys.stdin.buffer.read()
            finally:
                done.set()

        threading.Thread(target=wait_for_eof, daemon=True).start()
        done.wait(timeout=args.lifetime)
    if args.record:
        with open(args.record, "wb") as f:
            for text in srv.requests:
                f.write(text.encode("latin-1") + b"\0")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
