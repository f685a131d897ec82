"""The crawl benchmark mirrors its whole generated site: a benchmark that
stopped early would time the wrong thing."""

import os
import re
import socket
import subprocess
import sys
import threading
import time
import unittest

from crawl_env import CRAWLMERE

BENCH_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                         "..", "..", "bench")
BENCH = os.path.join(BENCH_DIR, "crawl_bench.py")
FORWARDER = os.path.join(BENCH_DIR, "latency_forwarder.py")


class CrawlBenchTest(unittest.TestCase):
    def test_every_round_stores_the_whole_site(self):
        out = subprocess.run(
            [sys.executable, BENCH, "--crawlmere", CRAWLMERE, "--no-wget",
             "--repeat", "2", "--timeout", "60", "30", "60"],
            capture_output=True, text=True, timeout=240, check=True).stdout
        runs = re.findall(r"^crawlmere N=(\d+): .* files (\d+), exit (\S+)$",
                          out, re.M)
        # Pages, one directory index per 100 pages, the start page, two
        # images and the two logs.
        self.assertEqual(runs, [("30", "36", "0")] * 2 + [("60", "66", "0")] * 2)
        self.assertRegex(out, r"(?m)^median    N=30: crawlmere [0-9.]+ ms/page$")
        self.assertRegex(out, r"(?m)^crawlmere time per page at N=60 is "
                              r"[0-9.]+x that at N=30$")

    def test_through_the_latency_forwarder_the_whole_site_is_stored(self):
        out = subprocess.run(
            [sys.executable, BENCH, "--crawlmere", CRAWLMERE, "--no-wget",
             "--rtt-ms", "2", "--setting", "Sleep 0", "--timeout", "60",
             "30"],
            capture_output=True, text=True, timeout=120, check=True).stdout
        self.assertRegex(out, r"(?m)^crawlmere N=30: .* files 36, exit 0$")


class LatencyForwarderTest(unittest.TestCase):
    RTT_MS = 60

    def setUp(self):
        # An echo server that answers every chunk with the same bytes and
        # closes when its peer does.
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.server = threading.Thread(target=self.echo, daemon=True)
        self.server.start()
        self.forwarder = subprocess.Popen(
            [sys.executable, FORWARDER, "--rtt-ms", str(self.RTT_MS),
             "--target-port", str(self.listener.getsockname()[1]),
             "--idle", "2", "--lifetime", "30"],
            stdout=subprocess.PIPE, text=True)
        line = self.forwarder.stdout.readline()
        self.port = int(line.rsplit(":", 1)[1])

    def tearDown(self):
        if self.forwarder.poll() is None:
            self.forwarder.kill()
        self.forwarder.wait(10)
        self.forwarder.stdout.close()
        self.listener.close()

    def echo(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                while True:
                    data = conn.recv(65536)
                    if not data:
                        break
                    conn.sendall(data)

    def exchange(self, conn, payload):
        start = time.monotonic()
        conn.sendall(payload)
        got = b""
        while len(got) < len(payload):
            data = conn.recv(65536)
            self.assertTrue(data, "stream ended early")
            got += data
        return got, time.monotonic() - start

    def test_bytes_pass_unchanged_with_a_round_trip_added_and_one_more_for_a_new_connection(self):
        rtt = self.RTT_MS / 1000
        payload = bytes(range(256)) * 4096  # 1 MiB, many chunks
        with socket.create_connection(("127.0.0.1", self.port)) as conn:
            got, first = self.exchange(conn, payload)
            self.assertEqual(got, payload)
            got, second = self.exchange(conn, b"again")
            self.assertEqual(got, b"again")
            conn.shutdown(socket.SHUT_WR)
            # The end of the stream follows the data back.
            self.assertEqual(conn.recv(10), b"")
        self.assertGreaterEqual(first, 2 * rtt)
        self.assertGreaterEqual(second, rtt)

    def test_stops_by_itself_once_idle(self):
        with socket.create_connection(("127.0.0.1", self.port)) as conn:
            got, _ = self.exchange(conn, b"ping")
            self.assertEqual(got, b"ping")
        self.assertEqual(self.forwarder.wait(20), 0)


if __name__ == "__main__":
    unittest.main()
