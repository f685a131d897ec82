#!/usr/bin/env python3
"""Times a whole crawl of one generated site over http and over https on
127.0.0.1, to show what TLS costs when every HTTP/1.0 request opens a new
connection and crawlmere resumes the server's session instead of doing a
full handshake each time.

Generates a site of N pages (gen_site.py), serves it from two threaded
standard-library servers (one plain, one inside TLS with a certificate made
at run time by a private CA) and mirrors it with crawlmere (Https true,
CaFile the CA). A third server refuses session resumption (no tickets) to
show the cost of a full handshake per request. With --repeat K the three
take turns and the medians are compared.

The servers speak HTTP/1.1 and keep a connection open only when the request
asks for it, so crawlmere's default requests (HTTP/1.0, no Connection line)
each get a connection of their own. --setting adds a configuration line for
crawlmere (repeatable), e.g. --setting "KeepAlive TRUE" to carry the
requests over kept connections on both schemes.

    bench/https_bench.py --crawlmere build/crawlmere --repeat 3 1000
    bench/https_bench.py --setting "KeepAlive TRUE" --repeat 3 1000
"""
import argparse
import functools
import http.server
import os
import shutil
import ssl
import statistics
import sys
import tempfile
import threading

import gen_site
from crawl_bench import count_files, run_measured

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from tls_certs import make_certs, server_context  # noqa: E402


class CountingHandler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The header and the body go out in two writes; on a kept connection
    # the second would wait for the peer's delayed acknowledgement.
    disable_nagle_algorithm = True
    counts = None  # {"requests": n, "connections": n, "resumed": n}, set per server

    def setup(self):
        super().setup()
        with self.counts_lock:
            self.counts["connections"] += 1
            if isinstance(self.connection, ssl.SSLSocket):
                self.counts["resumed"] += int(self.connection.session_reused)

    def do_GET(self):
        with self.counts_lock:
            self.counts["requests"] += 1
        super().do_GET()

    def do_HEAD(self):
        with self.counts_lock:
            self.counts["requests"] += 1
        super().do_HEAD()

    def log_message(self, *args):
        pass


def serve(root, context):
    counts = {"requests": 0, "connections": 0, "resumed": 0}
    handler = type("Handler", (CountingHandler,), {"counts": counts, "counts_lock": threading.Lock()})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(handler, directory=root))
    server.daemon_threads = True
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, counts


def crawl(args, work, scheme, port, ca, tag):
    mirror = os.path.join(work, "mirror" + tag)
    os.makedirs(mirror)
    cfg = os.path.join(work, "bench%s.cfg" % tag)
    with open(cfg, "w") as f:
        f.write("Interactive false\nUser bench@localhost\nSleep 0\nRestrictDepth 0\n"
                "LocalPath %s\nHttps true\nCaFile %s\n"
                "%s"
                "add %s://127.0.0.1:%d/index.html\n"
                % (mirror, ca, "".join(line + "\n" for line in args.setting), scheme, port))
    home = os.path.join(work, "home" + tag)
    os.makedirs(home)
    os.environ["HOME"] = home
    os.environ["ETC"] = home
    result = run_measured([os.path.abspath(args.crawlmere), cfg], work, args.timeout, True)
    files = count_files(mirror)
    shutil.rmtree(mirror, ignore_errors=True)
    shutil.rmtree(home, ignore_errors=True)
    return result + (files,)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--crawlmere", default="build/crawlmere")
    ap.add_argument("--timeout", type=float, default=3600)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--setting", action="append", default=[],
                    help="a configuration line added for crawlmere (repeatable)")
    ap.add_argument("pages", type=int)
    args = ap.parse_args()
    n = args.pages
    work = tempfile.mkdtemp(prefix="httpsbench")
    servers = []
    try:
        site = os.path.join(work, "site")
        gen_site.generate(site, n)
        certs = make_certs(os.path.join(work, "certs"))
        resuming = server_context(*certs["good"])
        no_resume = server_context(*certs["good"])
        no_resume.options |= ssl.OP_NO_TICKET
        no_resume.num_tickets = 0
        kinds = {}
        for name, scheme, context in (("http", "http", None), ("https", "https", resuming),
                                      ("https-full", "https", no_resume)):
            server, counts = serve(site, context)
            servers.append(server)
            kinds[name] = (scheme, server.server_address[1], counts)
        times = {name: [] for name in kinds}
        for round_number in range(args.repeat):
            order = list(kinds)
            order = order[round_number % len(order):] + order[:round_number % len(order)]
            for name in order:
                scheme, port, counts = kinds[name]
                before = dict(counts)
                secs, rss, status, cpu, files = crawl(args, work, scheme, port, certs["ca"],
                                                      "%s%d" % (name, round_number))
                os.sync()
                requests = counts["requests"] - before["requests"]
                connections = counts["connections"] - before["connections"]
                resumed = counts["resumed"] - before["resumed"]
                print("%-10s N=%d: %.2fs, %.3f ms/page, cpu %.3f ms/page, peak %d KiB, files %d, "
                      "requests %d, connections %d, resumed handshakes %d, exit %s"
                      % (name, n, secs, 1000 * secs / n, 1000 * cpu / n, rss, files, requests,
                         connections, resumed, status), flush=True)
                times[name].append(secs)
        medians = {name: statistics.median(v) for name, v in times.items()}
        print("median    N=%d: http %.3f ms/page, https %.3f ms/page, https without resumption "
              "%.3f ms/page; https/http %.3f, https-full/http %.3f"
              % (n, 1000 * medians["http"] / n, 1000 * medians["https"] / n,
                 1000 * medians["https-full"] / n, medians["https"] / medians["http"],
                 medians["https-full"] / medians["http"]), flush=True)
    finally:
        for server in servers:
            server.shutdown()
            server.server_close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
