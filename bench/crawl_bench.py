#!/usr/bin/env python3
"""Times a whole crawl of a generated site on 127.0.0.1.

Generates a site of N pages (gen_site.py), serves it from a threaded
standard-library server on an ephemeral loopback port, then mirrors it with
crawlmere (unattended, Sleep 0, no depth limit) and with
`wget -r -l inf -np -k` in the same run, printing pages per second and the
peak resident memory of each. With --repeat K each program crawls each
site K times and the medians are compared; with several sizes the growth of
crawlmere's time per page from one size to the next is printed last.

    bench/crawl_bench.py --crawlmere build/crawlmere --repeat 3 10000 100000

With --rtt-ms both programs reach the server through latency_forwarder.py,
which adds that round trip to every exchange and one more to every new
connection; the server then speaks HTTP/1.1 (as a real one would), so that
a client may keep its connection open. --setting adds a line to
crawlmere's configuration (repeatable), e.g. --setting "KeepAlive TRUE".

    bench/crawl_bench.py --rtt-ms 20 --setting "KeepAlive TRUE" 1000

With --modern-settings the site gets style sheets and srcset lists
(gen_site.py --modern) and crawlmere crawls it with ModernLinks and
ExpandFailedLinks both false ("off") and both true ("on"), taking turns;
wget does not run, and the last line compares the median times.

    bench/crawl_bench.py --modern-settings --repeat 5 10000

With --root the tree given (a real documentation tree, say) is served
instead of a generated site, and N is only the page count the figures per
page are divided by (0: the number of files under the tree).

    bench/crawl_bench.py --root /usr/share/doc/python3.11-doc/html --repeat 3 0

With --server nginx the same tree is served by nginx (keep-alive on, as a
real server's) from a configuration of its own in the run's temporary
directory, on an ephemeral 127.0.0.1 port: the standard-library server,
one process behind one interpreter lock, is itself the bottleneck when
several connections fetch at once. Without nginx installed the run stops
with a message and status 2.

    bench/crawl_bench.py --server nginx --setting "Connections 8" 10000
"""
import argparse
import functools
import http.server
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import gen_site

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tests", "support"))
import nginx_server  # noqa: E402
from measured_run import run_measured


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass


class KeptHandler(QuietHandler):
    protocol_version = "HTTP/1.1"
    # The header and the body go out in two writes; on a kept connection
    # the second would wait for the peer's delayed acknowledgement.
    disable_nagle_algorithm = True


class BenchServer(http.server.ThreadingHTTPServer):
    # A real server's listen backlog: the library's default of 5 drops the
    # connects of a client that opens several at once, and each dropped one
    # costs a second until its SYN is sent again.
    request_queue_size = 128


def serve(root, http11=False):
    handler = functools.partial(KeptHandler if http11 else QuietHandler,
                                directory=root)
    server = BenchServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


class NginxServer(nginx_server.NginxServer):
    """nginx serving root on 127.0.0.1 (keep-alive on, sendfile, no access
    log), with the calls of the standard server that the benchmark makes
    (server_address, shutdown, server_close)."""

    def __init__(self, root):
        super().__init__([("localhost", root, "")], http="    sendfile on;\n",
                         workers=2, access_log=False)
        self.server_address = ("127.0.0.1", self.port)

    def server_close(self):
        self.close()


def start_server(args, root, http11=False):
    if args.server == "nginx":
        return NginxServer(root)
    return serve(root, http11)


def count_files(root):
    return sum(len(files) for _, _, files in os.walk(root))


def crawl_with_crawlmere(args, work, port, tag, settings=""):
    mirror = os.path.join(work, "mirror" + tag)
    os.makedirs(mirror)
    cfg = os.path.join(work, "bench%s.cfg" % tag)
    with open(cfg, "w") as f:
        f.write("Interactive false\nUser bench@localhost\nSleep 0\n"
                "RestrictDepth 0\nLocalPath %s\n%s" % (mirror, settings))
        for line in args.setting:
            f.write(line + "\n")
        f.write("add http://127.0.0.1:%d/index.html\n" % port)
    home = os.path.join(work, "home" + tag)
    os.makedirs(home)
    os.environ["HOME"] = home
    os.environ["ETC"] = home
    result = run_measured([os.path.abspath(args.crawlmere), cfg], work,
                          args.timeout, True)
    files = count_files(mirror)
    shutil.rmtree(mirror, ignore_errors=True)
    return result + (files,)


def crawl_with_wget(args, work, port, tag):
    wdir = os.path.join(work, "wget" + tag)
    os.makedirs(wdir)
    result = run_measured(
        ["wget", "-q", "-r", "-l", "inf", "-np", "-k",
         "http://127.0.0.1:%d/index.html" % port],
        wdir, args.timeout, False)
    files = count_files(wdir)
    shutil.rmtree(wdir, ignore_errors=True)
    return result + (files,)


def report(name, n, result):
    secs, rss, status, cpu, files = result
    print("%-9s N=%d: %.2fs, %.0f pages/s, %.3f ms/page, "
          "cpu %.3f ms/page, peak %d KiB, files %d, exit %s"
          % (name, n, secs, n / secs, 1000 * secs / n, 1000 * cpu / n, rss,
             files, status), flush=True)


def bench_settings(args, n):
    """Crawls the modern site args.repeat times with both settings off and
    both on, taking turns; returns the median time per page with them off."""
    work = tempfile.mkdtemp(prefix="crawlbench")
    try:
        site = os.path.join(work, "site")
        gen_site.generate(site, n, modern=True)
        server = start_server(args, site)
        port = server.server_address[1]
        settings = {"off": "", "on": "ModernLinks true\nExpandFailedLinks true\n"}
        times = {"off": [], "on": []}
        try:
            for round_number in range(args.repeat):
                order = ["off", "on"] if round_number % 2 == 0 else ["on", "off"]
                for name in order:
                    result = crawl_with_crawlmere(
                        args, work, port, name + str(round_number),
                        settings[name])
                    os.sync()
                    report("cm-" + name, n, result)
                    times[name].append(result[0])
        finally:
            server.shutdown()
            server.server_close()
        off = statistics.median(times["off"])
        on = statistics.median(times["on"])
        print("median    N=%d: off %.3f ms/page, on %.3f ms/page, on/off %.3f"
              % (n, 1000 * off / n, 1000 * on / n, on / off), flush=True)
        return off / n
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_size(args, n):
    """Crawls one generated site args.repeat times with each program. The
    two take turns going first, so that a slow spell of the machine does
    not always fall on the same one; the medians of the wall times are
    compared at the end."""
    work = tempfile.mkdtemp(prefix="crawlbench")
    try:
        if args.root:
            site = os.path.realpath(args.root)
            if n == 0:
                n = count_files(site)
        else:
            site = os.path.join(work, "site")
            gen_site.generate(site, n)
        server = start_server(args, site, args.rtt_ms is not None)
        port = server.server_address[1]
        forwarder = None
        if args.rtt_ms is not None:
            # A process of its own, so that its timing does not wait for
            # the server threads' interpreter lock.
            forwarder = subprocess.Popen(
                [sys.executable,
                 os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "latency_forwarder.py"),
                 "--rtt-ms", str(args.rtt_ms), "--target-port", str(port),
                 "--lifetime", str(args.timeout * 2 * args.repeat + 60),
                 "--idle", str(args.timeout + 60)],
                stdout=subprocess.PIPE, text=True)
            port = int(forwarder.stdout.readline().rsplit(":", 1)[1])
        with_wget = shutil.which("wget") is not None and not args.no_wget
        times = {"crawlmere": [], "wget": []}
        try:
            for round_number in range(args.repeat):
                order = ["crawlmere", "wget"] if round_number % 2 == 0 \
                    else ["wget", "crawlmere"]
                for name in order:
                    if name == "wget" and not with_wget:
                        continue
                    crawl = crawl_with_crawlmere if name == "crawlmere" \
                        else crawl_with_wget
                    result = crawl(args, work, port, str(round_number))
                    # The removed copy's blocks are written back and
                    # discarded now, not during the next crawl.
                    os.sync()
                    report(name, n, result)
                    times[name].append(result[0])
        finally:
            if forwarder is not None:
                forwarder.terminate()
                forwarder.wait(10)
            server.shutdown()
            server.server_close()
        if args.repeat > 1 or with_wget:
            medians = {k: statistics.median(v) for k, v in times.items() if v}
            line = "median    N=%d: crawlmere %.3f ms/page" % (
                n, 1000 * medians["crawlmere"] / n)
            if "wget" in medians:
                line += ", wget %.3f ms/page, crawlmere/wget %.3f" % (
                    1000 * medians["wget"] / n,
                    medians["crawlmere"] / medians["wget"])
            print(line, flush=True)
            return medians["crawlmere"] / n
        return times["crawlmere"][0] / n
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--crawlmere", default="build/crawlmere")
    ap.add_argument("--timeout", type=float, default=3600)
    ap.add_argument("--no-wget", action="store_true")
    ap.add_argument("--repeat", type=int, default=1,
                    help="crawls of each site by each program")
    ap.add_argument("--rtt-ms", type=float,
                    help="crawl through a forwarder adding this round trip")
    ap.add_argument("--setting", action="append", default=[],
                    help="a configuration line added for crawlmere")
    ap.add_argument("--modern-settings", action="store_true",
                    help="compare ModernLinks and ExpandFailedLinks off and on")
    ap.add_argument("--root", help="serve this tree instead of a generated "
                    "site; a size of 0 counts its files")
    ap.add_argument("--server", choices=("python", "nginx"),
                    default="python",
                    help="serve the site with the standard-library server "
                    "or with nginx")
    ap.add_argument("sizes", type=int, nargs="+")
    args = ap.parse_args()
    if args.server == "nginx":
        args.nginx = nginx_server.find_nginx()
        if args.nginx is None:
            print("crawl_bench: --server nginx needs nginx, which is not "
                  "installed; nothing was measured", file=sys.stderr)
            sys.exit(2)
    bench = bench_settings if args.modern_settings else bench_size
    per_page = [(n, bench(args, n)) for n in args.sizes]
    # How the time per page grows with the size of the site.
    for (small, small_time), (large, large_time) in zip(per_page,
                                                        per_page[1:]):
        print("crawlmere time per page at N=%d is %.2fx that at N=%d"
              % (large, large_time / small_time, small), flush=True)


if __name__ == "__main__":
    main()
