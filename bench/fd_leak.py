#!/usr/bin/env python3
"""Counts crawlmere's open descriptors over a long crawl on 127.0.0.1.

A generated site of about N documents (a start page linking W pages, each
linking W more) is served by the hostile test server. While crawlmere waits
for the answer to its 10th request, and again for its last few, the server
lists /proc/<pid>/fd; the counts must be equal. Prints the samples and the
peak resident memory, and exits 1 when the count grew.

    bench/fd_leak.py --crawlmere build/crawlmere [--documents 10000]

The test suite runs the same check on 500 documents
(tests/e2e/test_hostile_servers.py); this is the long form.
"""
import argparse
import math
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from crawl_env import CrawlEnv  # noqa: E402
from hostile_server import (HostileServer, MeasuredSession,  # noqa: E402
                            html_response)

WAIT_SYSCALLS = {7, 23, 270, 271}   # poll, select, pselect6, ppoll (x86-64)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--crawlmere", default="build/crawlmere")
    parser.add_argument("--documents", type=int, default=10000)
    args = parser.parse_args()

    width = max(2, math.isqrt(args.documents))
    total = 1 + width + width * width
    sample_at = {10, total // 2, total - 1}
    samples = {}
    session = {}
    ready = threading.Event()
    lock = threading.Lock()
    served = [0]

    def page(conn, req, stop):
        with lock:
            served[0] += 1
            number = served[0]
        if number in sample_at:
            ready.wait(10)
            s = session["s"]
            end = time.monotonic() + 5
            while not s.in_syscall(WAIT_SYSCALLS) and time.monotonic() < end:
                stop.wait(0.01)
            samples[number] = len(s.open_descriptors())
        parts = req.path.strip("/").split("/")
        if req.path == "/":
            links = ["/t%d/" % i for i in range(width)]
        elif len(parts) == 1:
            links = ["/%s/p%d.html" % (parts[0], j) for j in range(width)]
        else:
            links = []
        body = "<html><body>%s</body></html>" % "".join(
            '<a href="%s">x</a>\n' % link for link in links)
        conn.sendall(html_response(body))

    srv = HostileServer(max_connections=total + 10, lifetime=3600)
    srv.fallback(page)
    env = CrawlEnv()
    cfg = env.write_config("run.cfg", [
        "User bench@example.org", "Interactive false",
        "LocalPath " + env.mirror, "RemoteMapping true", "Sleep 0",
        "RestrictDepth 0", "DNSLookup false", "add " + srv.url("/")])
    started = time.monotonic()
    try:
        with MeasuredSession([os.path.abspath(args.crawlmere), cfg],
                             **env.session_args()) as s:
            session["s"] = s
            ready.set()
            status = s.wait(timeout=3600)
            peak = s.peak_rss_bytes
    finally:
        srv.shutdown()
        env.cleanup()
    elapsed = time.monotonic() - started
    print("documents served: %d in %.1f s, exit status %d" % (served[0], elapsed, status))
    for number in sorted(samples):
        print("open descriptors at request %6d: %d" % (number, samples[number]))
    print("peak resident memory: %.1f MB" % (peak / 1e6))
    counts = set(samples.values())
    if status != 0 or len(samples) != len(sample_at) or len(counts) != 1:
        print("FAIL: descriptor count changed or a sample is missing")
        return 1
    print("OK: descriptor count level")
    return 0


if __name__ == "__main__":
    sys.exit(main())
