#!/usr/bin/env python3
"""Times a whole crawl of a generated site on 127.0.0.1.

Generates a site of N pages (gen_site.py), serves it from a threaded
standard-library server on an ephemeral loopback port, then mirrors it with
crawlmere (unattended, Sleep 0, no depth limit) and with
`wget -r -l inf -np -k` in the same run, printing pages per second and the
peak resident memory of each.

    bench/crawl_bench.py --crawlmere build/crawlmere 10000 100000
"""
import argparse
import functools
import http.server
import os
import pty
import shutil
import tempfile
import threading
import time

import gen_site


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass


def serve(root):
    handler = functools.partial(QuietHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def run_measured(argv, cwd, timeout, use_pty):
    """Runs argv, returns (seconds, peak RSS in KiB, exit status, CPU
    seconds of the program itself, user and system)."""
    start = time.monotonic()
    if use_pty:
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            os.environ["TERM"] = "xterm"
            os.execv(argv[0], argv)
    else:
        pid = os.fork()
        fd = None
        if pid == 0:
            os.chdir(cwd)
            devnull = os.open(os.devnull, os.O_RDWR)
            for n in (0, 1, 2):
                os.dup2(devnull, n)
            os.execvp(argv[0], argv)
    deadline = start + timeout
    status = None
    while status is None:
        if fd is not None:
            try:
                import select
                ready, _, _ = select.select([fd], [], [], 0.2)
                if ready:
                    os.read(fd, 65536)
            except OSError:
                fd = None
        done, st, usage = os.wait4(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(st)
            elapsed = time.monotonic() - start
            return (elapsed, usage.ru_maxrss, status,
                    usage.ru_utime + usage.ru_stime)
        if fd is None:
            time.sleep(0.05)
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            _, st, usage = os.wait4(pid, 0)
            return (time.monotonic() - start, usage.ru_maxrss, "timeout",
                    usage.ru_utime + usage.ru_stime)


def count_files(root):
    return sum(len(files) for _, _, files in os.walk(root))


def bench_size(args, n):
    work = tempfile.mkdtemp(prefix="crawlbench")
    try:
        site = os.path.join(work, "site")
        gen_site.generate(site, n)
        server = serve(site)
        port = server.server_address[1]
        try:
            mirror = os.path.join(work, "mirror")
            os.makedirs(mirror)
            cfg = os.path.join(work, "bench.cfg")
            with open(cfg, "w") as f:
                f.write("Interactive false\nUser bench@localhost\nSleep 0\n"
                        "RestrictDepth 0\nLocalPath %s\n"
                        "add http://127.0.0.1:%d/index.html\n" % (mirror, port))
            home = os.path.join(work, "home")
            os.makedirs(home)
            os.environ["HOME"] = home
            os.environ["ETC"] = home
            secs, rss, status, cpu = run_measured(
                [os.path.abspath(args.crawlmere), cfg], work, args.timeout, True)
            files = count_files(mirror)
            print("crawlmere N=%d: %.2fs, %.0f pages/s, %.3f ms/page, "
                  "cpu %.3f ms/page, peak %d KiB, files %d, exit %s"
                  % (n, secs, n / secs, 1000 * secs / n, 1000 * cpu / n, rss,
                     files, status), flush=True)
            if shutil.which("wget") and not args.no_wget:
                wdir = os.path.join(work, "wget")
                os.makedirs(wdir)
                secs, rss, status, cpu = run_measured(
                    ["wget", "-q", "-r", "-l", "inf", "-np", "-k",
                     "http://127.0.0.1:%d/index.html" % port],
                    wdir, args.timeout, False)
                print("wget      N=%d: %.2fs, %.0f pages/s, %.3f ms/page, "
                      "cpu %.3f ms/page, peak %d KiB, files %d, exit %s"
                      % (n, secs, n / secs, 1000 * secs / n, 1000 * cpu / n,
                         rss, count_files(wdir), status), flush=True)
        finally:
            server.shutdown()
            server.server_close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--crawlmere", default="build/crawlmere")
    ap.add_argument("--timeout", type=float, default=3600)
    ap.add_argument("--no-wget", action="store_true")
    ap.add_argument("sizes", type=int, nargs="+")
    args = ap.parse_args()
    for n in args.sizes:
        bench_size(args, n)


if __name__ == "__main__":
    main()
