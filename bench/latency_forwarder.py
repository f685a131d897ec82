#!/usr/bin/env python3
"""A TCP forwarder on 127.0.0.1 that makes a loopback server look far away.

Every chunk read on one side is written to the other side half a round trip
later, in each direction and in order; the first chunk a new connection
sends towards the server waits one more round trip, so that a connection
costs what a real one does (the handshake's round trip, then half a round
trip each way for the request and its answer). An end of stream travels
behind the data with the same delay.

It is bounded: at most --max-connections connections at once (more wait to
be accepted), and it stops by itself after --lifetime seconds, or after
--idle seconds without any connection open, whichever comes first.

    bench/latency_forwarder.py --rtt-ms 20 --target-port 8080

prints "listening on 127.0.0.1:PORT" on its first line once it accepts.
It is also usable from Python: Forwarder(...).start() in a thread of its
own (see start_in_thread).
"""
import argparse
import asyncio
import sys
import threading
import time

CHUNK = 65536


class Forwarder:
    def __init__(self, target_port, rtt_ms, target_host="127.0.0.1",
                 listen_port=0, max_connections=64, lifetime=3600.0,
                 idle=600.0):
        self.target = (target_host, target_port)
        self.half = rtt_ms / 2000.0
        self.rtt = rtt_ms / 1000.0
        self.listen_port = listen_port
        self.limit = max_connections
        self.lifetime = lifetime
        self.idle = idle
        self.port = None
        self.open = 0
        self.accepted = 0
        self.last_active = time.monotonic()
        self.ready = threading.Event()
        self.stopped = None

    async def _pump(self, reader, writer, first_extra):
        """Copies reader to writer, each chunk delivered half a round trip
        (plus first_extra for the first) after it was read, in order."""
        queue = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    break
                writer.write(data)
                try:
                    await writer.drain()
                except (ConnectionError, OSError):
                    break
            try:
                if writer.can_write_eof():
                    writer.write_eof()
            except (ConnectionError, OSError):
                pass

        sender = asyncio.ensure_future(deliver())
        extra = first_extra
        try:
            while True:
                try:
                    data = await reader.read(CHUNK)
                except (ConnectionError, OSError):
                    data = b""
                now = time.monotonic()
                if not data:
                    await queue.put((now + self.half + extra, None))
                    break
                await queue.put((now + self.half + extra, data))
                extra = 0.0
        finally:
            await sender

    async def _handle(self, creader, cwriter):
        self.open += 1
        self.accepted += 1
        try:
            try:
                sreader, swriter = await asyncio.open_connection(*self.target)
            except OSError:
                cwriter.close()
                return
            await asyncio.gather(
                self._pump(creader, swriter, self.rtt),
                self._pump(sreader, cwriter, 0.0))
            swriter.close()
            cwriter.close()
        finally:
            self.open -= 1
            self.last_active = time.monotonic()

    async def _serve(self):
        gate = asyncio.Semaphore(self.limit)

        async def bounded(r, w):
            async with gate:
                await self._handle(r, w)

        server = await asyncio.start_server(bounded, "127.0.0.1",
                                            self.listen_port, backlog=128)
        self.port = server.sockets[0].getsockname()[1]
        self.stopped = asyncio.Event()
        self.loop = asyncio.get_running_loop()
        self.ready.set()
        end = time.monotonic() + self.lifetime
        async with server:
            while not self.stopped.is_set():
                now = time.monotonic()
                if now > end:
                    break
                if self.open == 0 and now - self.last_active > self.idle:
                    break
                try:
                    await asyncio.wait_for(self.stopped.wait(), 0.2)
                except asyncio.TimeoutError:
                    pass

    def run(self):
        asyncio.run(self._serve())

    def stop(self):
        if self.stopped is not None:
            self.loop.call_soon_threadsafe(self.stopped.set)


def start_in_thread(forwarder):
    thread = threading.Thread(target=forwarder.run, daemon=True)
    thread.start()
    forwarder.ready.wait(10)
    return thread


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rtt-ms", type=float, required=True,
                    help="round trip to simulate, in milliseconds")
    ap.add_argument("--target-port", type=int, required=True)
    ap.add_argument("--target-host", default="127.0.0.1",
                    choices=["127.0.0.1", "::1", "localhost"])
    ap.add_argument("--port", type=int, default=0,
                    help="port to listen on (0: any free one)")
    ap.add_argument("--max-connections", type=int, default=64)
    ap.add_argument("--lifetime", type=float, default=3600,
                    help="seconds after which it stops in any case")
    ap.add_argument("--idle", type=float, default=600,
                    help="seconds without a connection after which it stops")
    args = ap.parse_args()
    fw = Forwarder(args.target_port, args.rtt_ms, args.target_host,
                   args.port, args.max_connections, args.lifetime, args.idle)
    thread = start_in_thread(fw)
    if fw.port is None:
        print("could not listen", file=sys.stderr)
        return 1
    print("listening on 127.0.0.1:%d" % fw.port, flush=True)
    try:
        thread.join()
    except KeyboardInterrupt:
        fw.stop()
        thread.join(5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
