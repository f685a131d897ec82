#!/usr/bin/env python3
"""Mirrors a generated site from nginx set up the way real sites are, with
crawlmere (its defaults, and Modern TRUE) and with wget (with the options a
careful user adds), and prints what each stored and what went over the wire.

    bench/todays_servers.py --crawlmere build/crawlmere [--pages N] [--setting LINE ...]

Each set-up is a fresh nginx on ports 80 and 443 of 127.0.0.1 inside a
loopback-only network namespace with its own hosts file (the script runs
itself again inside one), so that names such as www.apex.test resolve and
nothing leaves the machine:

- http to https: http://site.test/ answers 301 to https://site.test/
- directory without slash: the site lies under /docs/, the start is /docs
- apex to www: apex.test answers 301 to www.apex.test (same address)
- two sites, one address: alpha.test and beta.test, name-based, linked
- gzip unasked: every page is sent gzip-encoded whatever the request says
- gzip on: nginx compresses answers to HTTP/1.1 requests (chunked)
- robots Allow/Crawl-delay: a record whose Disallow comes after those lines
- refused start: nothing listens on the start URL's port

Per crawl: the documents stored (files under the server directories),
bytes nginx sent, connections it accepted, the exit status.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import gen_site  # noqa: E402
import nginx_server  # noqa: E402
from measured_run import run_measured  # noqa: E402
from server_setups import HOSTS, build_sites, count_documents, served, setups, start_nginx  # noqa: E402
from tls_certs import make_certs  # noqa: E402

def in_namespace():
    """Runs this script again inside a loopback-only namespace; returns its
    exit status, or None when none can be made."""
    unshare = shutil.which("unshare")
    if unshare is None or subprocess.run([unshare, "-rnm", "true"]).returncode != 0:
        return None
    with tempfile.TemporaryDirectory(prefix="bench-hosts-") as d:
        hosts = os.path.join(d, "hosts")
        with open(hosts, "w") as f:
            f.write(HOSTS)
        env = dict(os.environ, BENCH_IN_NETNS="1")
        return subprocess.run(
            [unshare, "-rnm", "sh", "-c",
             'mount --bind "$1" /etc/hosts && ip link set lo up && shift && exec "$@"',
             "sh", hosts, sys.executable] + sys.argv, env=env).returncode


def crawl_crawlmere(args, setup, work, ca, lines):
    mirror = tempfile.mkdtemp(dir=work, prefix="mirror")
    home = tempfile.mkdtemp(dir=work, prefix="home")
    cfg = os.path.join(home, "run.cfg")
    with open(cfg, "w") as f:
        f.write("Interactive false\nUser bench@localhost\nSleep 0\nRestrictDepth 0\n"
                "LocalPath %s\nCaFile %s\n" % (mirror, ca))
        for line in list(lines) + setup.crawlmere_lines + args.setting:
            f.write(line + "\n")
        f.write("add %s\n" % setup.start)
    env = dict(os.environ, HOME=home, ETC=home)
    env.pop("TERM", None)
    srv = start_nginx(setup, work)
    try:
        secs, _, status, _ = run_measured([os.path.abspath(args.crawlmere), cfg], home,
                                          args.timeout, False, env)
    finally:
        srv.shutdown()
    sent, conns = served(srv)
    srv.close()
    return count_documents(mirror), sent, conns, status, secs


def crawl_wget(args, setup, work, ca):
    wdir = tempfile.mkdtemp(dir=work, prefix="wget")
    srv = start_nginx(setup, work)
    try:
        secs, _, status, _ = run_measured(
            ["wget", "-q", "-r", "-l", "inf", "-np", "--ca-certificate=" + ca]
            + setup.wget_args + [setup.start], wdir, args.timeout, False)
    finally:
        srv.shutdown()
    sent, conns = served(srv)
    srv.close()
    return count_documents(wdir), sent, conns, status, secs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--crawlmere", required=True)
    ap.add_argument("--pages", type=int, default=300)
    ap.add_argument("--timeout", type=int, default=600)
    ap.add_argument("--no-wget", action="store_true")
    ap.add_argument("--setting", action="append", default=[],
                    help="a configuration line added to every crawlmere run")
    args = ap.parse_args()
    if os.environ.get("BENCH_IN_NETNS") != "1":
        status = in_namespace()
        if status is None:
            sys.exit("no loopback-only network namespace can be made here (unshare)")
        sys.exit(status)
    if nginx_server.find_nginx() is None:
        sys.exit("nginx is not installed")
    work = tempfile.mkdtemp(prefix="bench-servers-")
    try:
        certs = make_certs(os.path.join(work, "certs"))
        site, other, gz = build_sites(work, args.pages, gen_site.generate)
        rows = setups(site, other, gz, certs)
        print("%-26s %-34s %-34s %s" % ("server does", "crawlmere (defaults)",
                                        "crawlmere Modern TRUE", "wget"))
        print("%-26s %-34s %-34s %s" % ("", "docs bytes conns exit", "docs bytes conns exit",
                                        "docs bytes conns exit"))
        for setup in rows:
            cells = [crawl_crawlmere(args, setup, work, certs["ca"], []),
                     crawl_crawlmere(args, setup, work, certs["ca"], ["Modern TRUE"])]
            if not args.no_wget:
                cells.append(crawl_wget(args, setup, work, certs["ca"]))
            print("%-26s %s" % (setup.name, " ".join(
                "%-34s" % ("%d %d %d %s" % c[:4]) for c in cells)), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
