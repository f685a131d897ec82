"""An https server on 127.0.0.1 that ends its answers the wrong way, for
tests of what a client makes of them. It runs TLS by hand over memory
buffers, so that it can do what a well-behaved TLS library never does:
send its handshake one byte at a time, or damage a record after it was
sealed.

    srv = TlsFaultServer(cert, key, answer=b"HTTP/1.0 200 OK\\r\\n\\r\\n...",
                         ending="reset")
    ...
    srv.shutdown()

Every connection gets the same treatment. After the handshake the server
reads one request head and sends the answer, then ends by its `ending`:

    "close_notify"  a close_notify alert, then an orderly TCP close
    "close"         an orderly TCP close without a close_notify
    "reset"         a TCP reset
    "bad_mac"       one more record (the tail bytes) with a byte of it
                    changed, so that it fails its integrity check; the
                    connection then stays open until the client closes it

With `trickle` set (seconds), the server's handshake goes out one byte per
`trickle` seconds, for at most `trickle_for` seconds; then the connection is
closed. Each path of an answer may be given in `answers` (path -> bytes); any
other path gets `answer`.

Command-line use (for tests in other languages):

    tls_fault_server.py --tls-cert PEM --tls-key PEM --ending E
                        [--answer-file FILE] [--tail TEXT]
                        [--trickle S] [--trickle-for S]

prints "PORT <n>" on a line of its own and serves until its standard input
reaches end of file (at most 60 seconds).
"""

import socket
import ssl
import struct
import sys
import threading
import time

from loopback_server import LoopbackServer
from tls_certs import server_context

ENDINGS = ("close_notify", "close", "reset", "bad_mac")


class TlsFaultServer(LoopbackServer):
    def __init__(self, cert, key, answer=b"", ending="close_notify", tail=b"<p>tail</p>",
                 answers=None, trickle=None, trickle_for=20.0, host="127.0.0.1"):
        if ending not in ENDINGS:
            raise ValueError("unknown ending %r" % ending)
        self._context = server_context(cert, key)
        self.answer = answer
        self.answers = dict(answers or {})
        self.ending = ending
        self.tail = tail
        self.trickle = trickle
        self.trickle_for = trickle_for
        self.host = host
        self.requests = []             # request heads, in arrival order
        self.handshakes_done = 0       # connections whose handshake ended
        self._lock = threading.Lock()
        super().__init__(host, max_connections=200, lifetime=120)

    def url(self, path="/"):
        return "https://localhost:%d%s" % (self.port, path)

    def paths_requested(self):
        with self._lock:
            return [r.split(" ", 2)[1] for r in self.requests if r.count(" ") >= 2]

    # ---- one connection ----

    def _handle(self, conn):
        conn.settimeout(10)
        # Each piece goes out at once: a reset would throw away whatever
        # still waited to be sent.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self._context.wrap_bio(incoming, outgoing, server_side=True)
        try:
            if not self._handshake(conn, tls, incoming, outgoing):
                return
            with self._lock:
                self.handshakes_done += 1
            head = self._read_head(conn, tls, incoming, outgoing)
            if head is None:
                return
            text = head.decode("latin-1")
            with self._lock:
                self.requests.append(text)
            path = text.split(" ", 2)[1] if text.count(" ") >= 2 else "/"
            tls.write(self.answers.get(path, self.answer))
            conn.sendall(outgoing.read())
            self._end(conn, tls, outgoing)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def _send(self, conn, data):
        if self.trickle is None:
            conn.sendall(data)
            return True
        # One byte at a time, each after a pause, for a bounded time.
        for i in range(len(data)):
            if self._stop.is_set() or time.monotonic() > self._trickle_end:
                return False
            conn.sendall(data[i:i + 1])
            self._stop.wait(self.trickle)
        return True

    def _handshake(self, conn, tls, incoming, outgoing):
        self._trickle_end = time.monotonic() + self.trickle_for
        while True:
            try:
                tls.do_handshake()
                return self._send(conn, outgoing.read())
            except ssl.SSLWantReadError:
                if not self._send(conn, outgoing.read()):
                    return False
                data = conn.recv(65536)
                if not data:
                    return False
                incoming.write(data)

    def _read_head(self, conn, tls, incoming, outgoing):
        head = b""
        while b"\r\n\r\n" not in head:
            try:
                head += tls.read(65536)
                continue
            except ssl.SSLWantReadError:
                pending = outgoing.read()
                if pending:
                    conn.sendall(pending)
            except ssl.SSLZeroReturnError:
                return None
            data = conn.recv(65536)
            if not data:
                return None
            incoming.write(data)
        return head.split(b"\r\n\r\n", 1)[0]

    def _end(self, conn, tls, outgoing):
        if self.ending == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if self.ending == "bad_mac":
            tls.write(self.tail)
            record = bytearray(outgoing.read())
            record[-1] ^= 0x01          # the last byte of the record's tag
            conn.sendall(bytes(record))
            self._wait_for_close(conn)
            return
        if self.ending == "close_notify":
            try:
                tls.unwrap()
            except ssl.SSLWantReadError:
                pass
            conn.sendall(outgoing.read())
        conn.shutdown(socket.SHUT_WR)
        self._wait_for_close(conn)

    def _wait_for_close(self, conn):
        # Whatever the client still sends is read, so that the close is an
        # orderly one and not a reset for unread bytes.
        conn.settimeout(0.5)
        while not self._stop.is_set():
            try:
                if not conn.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return


def main(argv=None):
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-cert", required=True)
    parser.add_argument("--tls-key", required=True)
    parser.add_argument("--ending", default="close_notify", choices=ENDINGS)
    parser.add_argument("--answer-file")
    parser.add_argument("--tail", default="<p>tail</p>")
    parser.add_argument("--trickle", type=float)
    parser.add_argument("--trickle-for", type=float, default=20.0)
    args = parser.parse_args(argv)
    answer = b""
    if args.answer_file:
        with open(args.answer_file, "rb") as f:
            answer = f.read()
    srv = TlsFaultServer(args.tls_cert, args.tls_key, answer=answer, ending=args.ending,
                         tail=args.tail.encode("latin-1"), trickle=args.trickle,
                         trickle_for=args.trickle_for)
    try:
        print("PORT %d" % srv.port, flush=True)
        done = threading.Event()

        def wait_for_eof():
            try:
                sys.stdin.buffer.read()
            finally:
                done.set()

        threading.Thread(target=wait_for_eof, daemon=True).start()
        done.wait(timeout=60)
    finally:
        srv.shutdown()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
