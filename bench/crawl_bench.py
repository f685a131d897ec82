#!/usr/bin/env python3
"""Times a whole crawl of a generated site on 127.0.0.1.

Everything runs inside a loopback-only network namespace when one can be
made (loopback_only.py), so name look-ups of the links to outside servers
fail at once instead of timing the machine's name server.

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
page are divided by (0, or no size at all: the number of files under the
tree). --python-docs serves the HTML of Debian's python3-doc that way.

    bench/crawl_bench.py --root /usr/share/doc/python3.11-doc/html --repeat 3 0

With --server nginx the same tree is served by nginx (keep-alive on, as a
real server's) from a configuration of its own in the run's temporary
directory, on an ephemeral 127.0.0.1 port: the standard-library server,
one process behind one interpreter lock, is itself the bottleneck when
several connections fetch at once. Without nginx installed the run stops
with a message and status 2.

    bench/crawl_bench.py --server nginx --setting "Connections 8" 10000

Peers and crawlmere's settings: --peers names the other programs that crawl
the same site in the same run, in turn with crawlmere: wget
(`wget -r -l inf -np -k`), wget2 (Wget2 with the same options and
`--max-threads=8`, HTTP/2 where the server offers it, its default) and
wget2-h1 (the same with `--no-http2`). A peer that is not installed is
skipped with a line saying so. --variant "[NAME=]LINE; LINE" gives one
crawlmere configuration (repeatable: each is a tool of its own), and
--build NAME=PATH runs a named variant with another build of crawlmere, so
that two branches are compared on the same server in the same run.

The https mode (--https): nginx serves the site over TLS with HTTP/2 and
HTTP/1.1 offered by ALPN, with a certificate made at run time by a private
CA that every client is given (crawlmere `CaFile`, wget and Wget2
`--ca-certificate`), behind latency_forwarder.py adding --rtt-ms (at 0 the
clients connect to nginx directly: the CPU decides). The peers default to
wget2, wget2-h1 and wget, the variants to "KeepAlive TRUE; Connections 8"
and "Modern TRUE". nginx keeps its defaults, as a real server's (among
them 1,000 requests per connection, then it closes or sends GOAWAY);
--nginx-directive adds a line to its http block. Each run's line adds the
requests nginx answered, over how many connections and in which protocol,
and the distinct documents it answered 200: a run that got fewer than the
most complete run on the same site (it lost answers, or follows fewer
kinds of links) is named on a FEWER DOCUMENTS line and marked in the
table, never the best. The last lines are a table of the
median times (the best complete one in bold), then one of each tool's peak
resident memory and CPU time per page. One command per row of that table:

    bench/crawl_bench.py --https --rtt-ms 20 --peers wget2,wget2-h1,wget --repeat 3 1000
    bench/crawl_bench.py --https --rtt-ms 20 --peers wget2,wget2-h1 --repeat 3 10000
    bench/crawl_bench.py --https --rtt-ms 20 --peers wget2,wget2-h1,wget --repeat 3 --python-docs
    bench/crawl_bench.py --https --rtt-ms 0 --peers wget2,wget2-h1,wget --repeat 3 10000

and a build of another branch beside today's:

    bench/crawl_bench.py --https --rtt-ms 20 --repeat 3 \\
        --variant "ka8=KeepAlive TRUE; Connections 8" \\
        --variant "h2=Modern TRUE" --build h2=/tmp/other/build/crawlmere 1000
"""
import argparse
import collections
import functools
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

import gen_site
import loopback_only
from doc_trees import find_doc_tree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tests", "support"))
import nginx_server  # noqa: E402
import tls_certs  # noqa: E402
from measured_run import run_measured  # noqa: E402

PEERS = ("wget", "wget2", "wget2-h1")
HTTPS_PEERS = "wget2,wget2-h1,wget"
HTTPS_VARIANTS = ("KeepAlive TRUE; Connections 8", "Modern TRUE")
# What each peer is told, beyond the start URL: the options crawlmere's
# unattended whole-site crawl amounts to (recursive, unlimited depth, never
# above the start, links converted for local reading).
MIRROR_OPTIONS = ["-q", "-r", "-l", "inf", "-np", "-k"]
WGET2_OPTIONS = ["--max-threads=8"]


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


class TlsNginxServer(nginx_server.NginxServer):
    """nginx serving root over TLS on 127.0.0.1 with HTTP/2 and HTTP/1.1
    offered by ALPN and its other settings at their defaults, as a real
    server's (directives adds lines to its http block). Every answer is
    logged with its connection's serial number, protocol, status and
    path, so that each crawl's requests and the documents it got can be
    counted."""

    def __init__(self, root, cert, key, directives=()):
        listen, tls = nginx_server.tls_http2(cert, key)
        log_dir = tempfile.mkdtemp(prefix="crawlbench-log")
        self.log = os.path.join(log_dir, "answers.log")
        super().__init__(
            [("localhost", root,
              tls + "        access_log %s answers;\n" % self.log)],
            http="    sendfile on;\n"
                 "    log_format answers '$connection $server_protocol $status "
                 "$request_uri';\n"
                 + "".join("    %s;\n" % line.rstrip(";")
                           for line in directives),
            workers=4, access_log=False, listen=listen)
        self.log_dir = log_dir
        self.server_address = ("127.0.0.1", self.port)
        self.seen = 0

    def answers_since_last(self):
        """(requests, connections, protocols, documents) nginx logged since
        the last call; protocols counts the answers of each protocol,
        documents the distinct paths answered 200."""
        try:
            with open(self.log) as f:
                lines = f.read().splitlines()
        except OSError:
            lines = []
        new = [line.split() for line in lines[self.seen:]]
        self.seen = len(lines)
        protocols = collections.Counter(fields[1] for fields in new
                                        if len(fields) == 4)
        connections = {fields[0] for fields in new}
        documents = {fields[3] for fields in new
                     if len(fields) == 4 and fields[2] == "200"}
        return len(new), len(connections), protocols, len(documents)

    def server_close(self):
        self.close()
        shutil.rmtree(self.log_dir, ignore_errors=True)


def start_server(args, root, http11=False):
    if args.https:
        return TlsNginxServer(root, *args.certs["good"], args.nginx_directive)
    if args.server == "nginx":
        return NginxServer(root)
    return serve(root, http11)


def count_files(root):
    return sum(len(files) for _, _, files in os.walk(root))


def count_pages(root):
    return sum(1 for _, _, files in os.walk(root)
               for name in files if name.endswith(".html"))


def crawl_with_crawlmere(args, work, base, tag, settings="", binary=None):
    """One crawl by crawlmere (binary, else --crawlmere) of base/index.html
    with the settings lines given after the fixed ones and before those of
    --setting."""
    mirror = os.path.join(work, "mirror" + tag)
    os.makedirs(mirror)
    cfg = os.path.join(work, "bench%s.cfg" % tag)
    with open(cfg, "w") as f:
        f.write("Interactive false\nUser bench@localhost\nSleep 0\n"
                "RestrictDepth 0\nLocalPath %s\n" % mirror)
        if args.https:
            f.write("Https TRUE\nCaFile %s\n" % args.certs["ca"])
        f.write(settings)
        for line in args.setting:
            f.write(line + "\n")
        f.write("add %s/index.html\n" % base)
    home = os.path.join(work, "home" + tag)
    os.makedirs(home)
    os.environ["HOME"] = home
    os.environ["ETC"] = home
    result = run_measured([os.path.abspath(binary or args.crawlmere), cfg],
                          work, args.timeout, True)
    files = count_files(mirror)
    shutil.rmtree(mirror, ignore_errors=True)
    shutil.rmtree(home, ignore_errors=True)
    return result + (files,)


def crawl_with_peer(args, work, base, tag, peer):
    """One crawl by wget, wget2 or wget2-h1 of base/index.html, in a
    directory of its own with a home of its own (the files Wget2 and wget
    keep there start empty each time)."""
    wdir = os.path.join(work, peer + tag)
    home = os.path.join(work, peer + "home" + tag)
    os.makedirs(wdir)
    os.makedirs(home)
    argv = ["wget2" if peer.startswith("wget2") else "wget"] + MIRROR_OPTIONS
    if peer.startswith("wget2"):
        argv += WGET2_OPTIONS
    if peer == "wget2-h1":
        argv.append("--no-http2")
    if args.https:
        argv.append("--ca-certificate=" + args.certs["ca"])
    argv.append(base + "/index.html")
    env = dict(os.environ, HOME=home)
    result = run_measured(argv, wdir, args.timeout, False, env)
    files = count_files(wdir)
    shutil.rmtree(wdir, ignore_errors=True)
    shutil.rmtree(home, ignore_errors=True)
    return result + (files,)


def report(name, n, result, served=""):
    secs, rss, status, cpu, files = result
    print("%-9s N=%d: %.2fs, %.0f pages/s, %.3f ms/page, "
          "cpu %.3f ms/page, peak %d KiB, %sfiles %d, exit %s"
          % (name, n, secs, n / secs, 1000 * secs / n, 1000 * cpu / n, rss,
             served, files, status), flush=True)


def served(server):
    """What nginx answered during the last crawl, for the run's line, and
    the number of distinct documents it answered 200 (None when the server
    does not count)."""
    if not isinstance(server, TlsNginxServer):
        return "", None
    requests, connections, protocols, documents = server.answers_since_last()
    kinds = ", ".join("%s %d" % (name, count)
                      for name, count in sorted(protocols.items()))
    return "requests %d over %d connections (%s), documents %d, " % (
        requests, connections, kinds or "none", documents), documents


def bench_settings(args, n):
    """Crawls the modern site args.repeat times with both settings off and
    both on, taking turns; returns the median time per page with them off."""
    work = tempfile.mkdtemp(prefix="crawlbench")
    try:
        site = os.path.join(work, "site")
        gen_site.generate(site, n, modern=True)
        server = start_server(args, site)
        base = "http://127.0.0.1:%d" % server.server_address[1]
        settings = {"off": "", "on": "ModernLinks true\nExpandFailedLinks true\n"}
        times = {"off": [], "on": []}
        try:
            for round_number in range(args.repeat):
                order = ["off", "on"] if round_number % 2 == 0 else ["on", "off"]
                for name in order:
                    result = crawl_with_crawlmere(
                        args, work, base, name + str(round_number),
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


def start_forwarder(args, port):
    """latency_forwarder.py in a process of its own (so that its timing
    does not wait for the server threads' interpreter lock) in front of
    port; returns it and the port it listens on."""
    forwarder = subprocess.Popen(
        [sys.executable,
         os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "latency_forwarder.py"),
         "--rtt-ms", str(args.rtt_ms), "--target-port", str(port),
         "--lifetime", str(args.timeout * 2 * args.repeat * len(args.tools)
                           + 60),
         "--idle", str(args.timeout + 60)],
        stdout=subprocess.PIPE, text=True)
    return forwarder, int(forwarder.stdout.readline().rsplit(":", 1)[1])


def crawl_with(args, tool, work, base, tag):
    kind, detail = args.tools[tool]
    if kind == "crawlmere":
        return crawl_with_crawlmere(args, work, base, tag, detail["settings"],
                                    detail["binary"])
    return crawl_with_peer(args, work, base, tag, tool)


def bench_size(args, n):
    """Crawls one site args.repeat times with each tool. The tools take
    turns going first, so that a slow spell of the machine does not always
    fall on the same one; the medians of the wall times are compared at
    the end. Returns (median seconds per page of the first crawlmere, the
    row for the closing tables)."""
    work = tempfile.mkdtemp(prefix="crawlbench")
    try:
        if args.root:
            site = os.path.realpath(args.root)
            if n == 0:
                n = count_files(site)
            label = "%s (%s pages, %s files)" % (
                args.root_label or site, format(count_pages(site), ","),
                format(count_files(site), ","))
        else:
            site = os.path.join(work, "site")
            gen_site.generate(site, n)
            label = "%s generated pages (%s files)" % (
                format(n, ","), format(count_files(site), ","))
        server = start_server(args, site, args.rtt_ms is not None)
        port = server.server_address[1]
        forwarder = None
        if args.rtt_ms is not None and not (args.https and args.rtt_ms == 0):
            forwarder, port = start_forwarder(args, port)
        base = "%s://127.0.0.1:%d" % ("https" if args.https else "http",
                                      port)
        tools = list(args.tools)
        runs = {name: [] for name in tools}
        try:
            for round_number in range(args.repeat):
                shift = round_number % len(tools)
                for name in tools[shift:] + tools[:shift]:
                    result = crawl_with(args, name, work, base,
                                        str(round_number))
                    # The removed copy's blocks are written back and
                    # discarded now, not during the next crawl.
                    os.sync()
                    text, documents = served(server)
                    report(name, n, result, text)
                    runs[name].append(result + (documents,))
        finally:
            if forwarder is not None:
                forwarder.terminate()
                forwarder.wait(10)
                forwarder.stdout.close()
            server.shutdown()
            server.server_close()
        medians = {name: statistics.median(r[0] for r in results)
                   for name, results in runs.items()}
        first = tools[0]
        if args.repeat > 1 or len(tools) > 1:
            line = "median    N=%d: %s %.3f ms/page" % (
                n, first, 1000 * medians[first] / n)
            for name in tools[1:]:
                line += ", %s %.3f ms/page, %s/%s %.3f" % (
                    name, 1000 * medians[name] / n, first, name,
                    medians[first] / medians[name])
            print(line, flush=True)
        flag_fewer_documents(runs)
        return medians[first] / n, (label, n, runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def flag_fewer_documents(runs):
    """Names the runs that got fewer distinct documents than the most
    complete run on the same site: a crawl that stopped early or lost
    answers would otherwise look fast."""
    counts = [r[5] for results in runs.values() for r in results
              if r[5] is not None]
    if not counts:
        return
    whole = max(counts)
    for name, results in runs.items():
        short = [r[5] for r in results if r[5] is not None and r[5] < whole]
        if short:
            print("FEWER DOCUMENTS %s: %d of %d runs got %s of the %d "
                  "documents the most complete run got"
                  % (name, len(short), len(results),
                     ", ".join(str(c) for c in short), whole), flush=True)


def fewer_documents_note(runs, name):
    counts = [r[5] for results in runs.values() for r in results
              if r[5] is not None]
    if not counts:
        return ""
    short = [r[5] for r in runs[name] if r[5] is not None and r[5] < max(counts)]
    if not short:
        return ""
    return " (%d of %d runs got fewer documents: %s of %s)" % (
        len(short), len(runs[name]), "/".join(format(c, ",") for c in short),
        format(max(counts), ","))


def tool_heading(args, name):
    kind, detail = args.tools[name]
    if kind != "crawlmere":
        return {"wget": "wget", "wget2": "Wget2 HTTP/2",
                "wget2-h1": "Wget2 `--no-http2`"}[name]
    lines = ", ".join(detail["lines"]) or "defaults"
    if detail["binary"]:
        return "crawlmere %s `%s`" % (name, lines)
    return "crawlmere `%s`" % lines


def print_tables(args, rows):
    """The median wall times of every tool on every corpus (the best of a
    row in bold), then each tool's peak resident memory (the highest of
    its runs) and median CPU time per page."""
    tools = list(args.tools)
    where = "over https (HTTP/2 and HTTP/1.1 by ALPN)" if args.https \
        else "over http"
    if args.rtt_ms is None:
        trip = "on loopback"
    elif args.https and args.rtt_ms == 0:
        trip = "at 0 ms (no forwarder)"
    else:
        trip = "behind a %g ms round trip" % args.rtt_ms
    print("\nMedians of %d runs %s, %s:\n" % (args.repeat, where, trip))
    print("| corpus | " + " | ".join(tool_heading(args, t) for t in tools)
          + " |")
    print("|---|" + "---|" * len(tools))
    for label, n, runs in rows:
        medians = {t: statistics.median(r[0] for r in runs[t]) for t in tools}
        notes = {t: fewer_documents_note(runs, t) for t in tools}
        best = min([medians[t] for t in tools if not notes[t]] or [None])
        cells = [("**%.2f s**" if medians[t] == best else "%.2f s")
                 % medians[t] + notes[t] for t in tools]
        print("| %s | %s |" % (label, " | ".join(cells)))
    print("\nPeak resident memory (highest of the runs) and CPU time per "
          "page (median):\n")
    print("| corpus | " + " | ".join(tool_heading(args, t) for t in tools)
          + " |")
    print("|---|" + "---|" * len(tools))
    for label, n, runs in rows:
        cells = ["%.1f MiB, %.3f ms cpu/page"
                 % (max(r[1] for r in runs[t]) / 1024.0,
                    1000 * statistics.median(r[3] for r in runs[t]) / n)
                 for t in tools]
        print("| %s | %s |" % (label, " | ".join(cells)), flush=True)


def parse_tools(args, ap):
    """args.tools: name -> ("crawlmere", {lines, settings, binary}) for each
    variant, then name -> ("peer", None) for each peer that is installed."""
    variants = args.variant or (list(HTTPS_VARIANTS) if args.https else [""])
    builds = {}
    for item in args.build:
        name, sep, path = item.partition("=")
        if not sep or not name or not path:
            ap.error("--build wants NAME=PATH, not %r" % item)
        builds[name] = path
    tools = {}
    for number, variant in enumerate(variants, 1):
        name, sep, rest = variant.partition("=")
        if not sep or not name or " " in name.strip() or ";" in name:
            name, rest = "", variant
        name = name.strip() or ("crawlmere" if len(variants) == 1
                                else "cm%d" % number)
        if name in tools or name in PEERS:
            ap.error("two tools named %r" % name)
        lines = [line.strip() for line in rest.split(";") if line.strip()]
        tools[name] = ("crawlmere", {
            "lines": lines, "binary": builds.pop(name, None),
            "settings": "".join(line + "\n" for line in lines)})
    if builds:
        ap.error("--build names no variant: %s" % ", ".join(builds))
    peers = args.peers if args.peers is not None \
        else (HTTPS_PEERS if args.https else "wget")
    for peer in [p.strip() for p in peers.split(",") if p.strip()]:
        if peer not in PEERS:
            ap.error("unknown peer %r (known: %s)" % (peer, ", ".join(PEERS)))
        if peer == "wget" and args.no_wget:
            continue
        if shutil.which(peer.split("-")[0]) is None:
            print("%s is not installed: skipped" % peer, flush=True)
            continue
        tools[peer] = ("peer", None)
    args.tools = tools
    for name, (kind, detail) in tools.items():
        if kind == "crawlmere" and len(tools) > 1:
            print("%-9s = crawlmere%s with %s" % (
                name, " " + detail["binary"] if detail["binary"] else "",
                "; ".join(detail["lines"]) or "no added settings"),
                flush=True)


def main():
    loopback_only.rerun_inside()
    ap = argparse.ArgumentParser()
    ap.add_argument("--crawlmere", default="build/crawlmere")
    ap.add_argument("--timeout", type=float, default=3600)
    ap.add_argument("--no-wget", action="store_true",
                    help="leave wget out of the peers")
    ap.add_argument("--peers",
                    help="the other programs, comma-separated, of: "
                    + ", ".join(PEERS) + " (default wget; with --https "
                    + HTTPS_PEERS + ")")
    ap.add_argument("--variant", action="append", default=[],
                    help="a crawlmere configuration, \"[NAME=]LINE; LINE\" "
                    "(repeatable)")
    ap.add_argument("--build", action="append", default=[],
                    help="NAME=PATH: the crawlmere build variant NAME runs")
    ap.add_argument("--repeat", type=int, default=1,
                    help="crawls of each site by each program")
    ap.add_argument("--rtt-ms", type=float,
                    help="crawl through a forwarder adding this round trip")
    ap.add_argument("--https", action="store_true",
                    help="nginx over TLS with HTTP/2 and HTTP/1.1 by ALPN")
    ap.add_argument("--setting", action="append", default=[],
                    help="a configuration line added for crawlmere")
    ap.add_argument("--nginx-directive", action="append", default=[],
                    help="with --https, a line for nginx's http block, "
                    "e.g. \"keepalive_requests 100000\"")
    ap.add_argument("--modern-settings", action="store_true",
                    help="compare ModernLinks and ExpandFailedLinks off and on")
    ap.add_argument("--root", help="serve this tree instead of a generated "
                    "site; a size of 0 counts its files")
    ap.add_argument("--python-docs", action="store_true",
                    help="serve python3-doc's HTML tree (as --root)")
    ap.add_argument("--server", choices=("python", "nginx"),
                    default="python",
                    help="serve the site with the standard-library server "
                    "or with nginx")
    ap.add_argument("sizes", type=int, nargs="*")
    args = ap.parse_args()
    args.root_label = None
    if args.python_docs:
        args.root = find_doc_tree(("/usr/share/doc/python3-doc/html",
                                   "/usr/share/doc/python3.*-doc/html"))
        args.root_label = "Python's docs"
        if args.root is None:
            print("crawl_bench: --python-docs needs python3-doc, which is not "
                  "installed; nothing was measured", file=sys.stderr)
            sys.exit(2)
    if not args.sizes:
        if not args.root:
            ap.error("give at least one size (or --root)")
        args.sizes = [0]
    if args.server == "nginx" or args.https:
        args.nginx = nginx_server.find_nginx()
        if args.nginx is None:
            print("crawl_bench: %s needs nginx, which is not installed; "
                  "nothing was measured"
                  % ("--https" if args.https else "--server nginx"),
                  file=sys.stderr)
            sys.exit(2)
    if args.modern_settings:
        per_page = [(n, bench_settings(args, n)) for n in args.sizes]
    else:
        parse_tools(args, ap)
        cert_dir = tempfile.mkdtemp(prefix="crawlbench-certs") \
            if args.https else None
        try:
            if args.https:
                args.certs = tls_certs.make_certs(cert_dir)
            results = [bench_size(args, n) for n in args.sizes]
        finally:
            if cert_dir is not None:
                shutil.rmtree(cert_dir, ignore_errors=True)
        per_page = [(n, per) for n, (per, _) in zip(args.sizes, results)]
        if len(args.tools) > 1 or args.https:
            print_tables(args, [row for _, row in results])
    # How the time per page grows with the size of the site.
    for (small, small_time), (large, large_time) in zip(per_page,
                                                        per_page[1:]):
        print("crawlmere time per page at N=%d is %.2fx that at N=%d"
              % (large, large_time / small_time, small), flush=True)


if __name__ == "__main__":
    main()
