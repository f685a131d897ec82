#!/usr/bin/env python3
"""Times crawlmere on one page of a million links, generated as it is sent.

The links lie one step beyond the depth limit, so each is admitted, logged
and refused. With --names K the link names cycle through K distinct names;
without it every link is new (and every new name is remembered by the
local-name table). Prints the time, the peak resident memory and the size
of the logs.

    bench/huge_page.py --crawlmere build/crawlmere [--links 1000000] [--names 1000]

The test suite runs a page of a hundred thousand links
(tests/e2e/test_hostile_servers.py).
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from crawl_env import CrawlEnv  # noqa: E402
from hostile_server import HostileServer, MeasuredSession, send_stream  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--crawlmere", default="build/crawlmere")
    parser.add_argument("--links", type=int, default=1000000)
    parser.add_argument("--names", type=int, default=0,
                        help="distinct link names (0: every link new)")
    args = parser.parse_args()
    names = args.names or args.links

    def lines(stop):
        for start in range(0, args.links, 1000):
            yield b"".join(b'<a href="l%07d.html">%d</a>\n' % (i % names, i)
                           for i in range(start, min(start + 1000, args.links)))

    def page(conn, req, stop):
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>\n")
        send_stream(conn, lines(stop), stop)
        conn.sendall(b"</body></html>\n")

    srv = HostileServer(lifetime=3600)
    srv.handle("/", page)
    env = CrawlEnv()
    cfg = env.write_config("run.cfg", [
        "User bench@example.org", "Interactive false",
        "LocalPath " + env.mirror, "RemoteMapping true", "Sleep 0",
        "RestrictDepth 1", "DNSLookup false", "add " + srv.url("/")])
    started = time.monotonic()
    try:
        with MeasuredSession([os.path.abspath(args.crawlmere), cfg],
                             **env.session_args()) as s:
            status = s.wait(timeout=3600)
            peak = s.peak_rss_bytes
        logs = sum(os.path.getsize(os.path.join(env.mirror, n))
                   for n in ("locindex.html", "mapindex.html"))
    finally:
        srv.shutdown()
        env.cleanup()
    print("links: %d (%d distinct names), exit status %d" % (args.links, names, status))
    print("time: %.1f s, peak resident memory: %.1f MB, logs: %.1f MB"
          % (time.monotonic() - started, peak / 1e6, logs / 1e6))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
