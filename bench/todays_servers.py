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

With --part 2, the set-ups of part 2 (each row of the issue's table),
on a site of its own that every crawl should mirror whole:

- cookie wall: a page without the cookie answers 302 to itself with Set-Cookie
- rate limit 429: above 5 requests a second (limit_req) 429, Retry-After: 2
- Sleep 0.25: the same server, crawled with a pause of a quarter second
- sitemap: 4 pages that no link reaches, listed in /sitemap.xml
- style sheet on a CDN: each page's style sheet and its image on cdn.test
- re-run, both validators: a second run over the first one's mirror
- re-run, ETag only: the same through a proxy that drops Last-Modified

Per crawl: the documents stored (files under the server directories),
bytes nginx sent, connections it accepted, the exit status; for part 2
also the documents a whole mirror holds, how many answers were 429 and for
how many documents two 429 came in a row; a re-run row gives the second
run's figures and its bytes as a share of the first run's.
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
from server_setups import HOSTS, Setup, build_sites, count_documents, served, setups, start_nginx  # noqa: E402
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


ORIGIN = "origin.test"


def part_two_site(work, pages):
    """A generated site of its own (no robots.txt), its CDN and its
    sitemap-only pages. Returns (site, cdn, orphans, whole, with_cdn):
    the documents a whole mirror of the site holds, and of both hosts."""
    site = os.path.join(work, "part2", "site")
    gen_site.generate(site, pages, seed=3)
    cdn = os.path.join(work, "part2", "cdn")
    os.makedirs(os.path.join(cdn, "img"))
    with open(os.path.join(cdn, "site.css"), "w") as f:
        f.write("body { background: url(img/bg.gif); }\n")
    with open(os.path.join(cdn, "img", "bg.gif"), "wb") as f:
        f.write(gen_site.GIF_1X2)
    whole = sum(len(files) for _, _, files in os.walk(site))
    orphans = ["extra/orphan%d.html" % i for i in range(1, 5)]
    return site, cdn, orphans, whole, whole + 2


def part_two(work, pages):
    """The rows of part 2 and the documents a whole mirror of each holds."""
    site, cdn, orphans, whole, with_cdn = part_two_site(work, pages)
    # The CDN row serves a copy whose pages name the style sheet there.
    styled = os.path.join(work, "part2", "styled")
    shutil.copytree(site, styled)
    for d, _, files in os.walk(styled):
        for name in files:
            if name.endswith(".html"):
                path = os.path.join(d, name)
                with open(path) as f:
                    text = f.read()
                with open(path, "w") as f:
                    f.write(text.replace("<head>", '<head><link rel="stylesheet" href="http://cdn.test/site.css">', 1)
                            if "<head>" in text else
                            '<link rel="stylesheet" href="http://cdn.test/site.css">\n' + text)
    # The sitemap row: pages no link reaches, all listed in /sitemap.xml.
    mapped = os.path.join(work, "part2", "mapped")
    shutil.copytree(site, mapped)
    listed = []
    for d, _, files in os.walk(mapped):
        for name in files:
            if name.endswith(".html"):
                listed.append(os.path.relpath(os.path.join(d, name), mapped))
    for orphan in orphans:
        os.makedirs(os.path.dirname(os.path.join(mapped, orphan)), exist_ok=True)
        with open(os.path.join(mapped, orphan), "w") as f:
            f.write("<html><body>reached through the sitemap only</body></html>\n")
        listed.append(orphan)
    with open(os.path.join(mapped, "sitemap.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n')
        for path in sorted(listed):
            f.write("  <url><loc>http://site.test/%s</loc></url>\n" % path)
        f.write("</urlset>\n")
    wall = ("        location / {\n"
            "            if ($cookie_wall != \"passed\") {\n"
            "                add_header Set-Cookie \"wall=passed; Path=/\";\n"
            "                return 302 $request_uri;\n"
            "            }\n"
            "        }\n")
    zone = "    limit_req_zone $binary_remote_addr zone=pace:1m rate=5r/s;\n"
    limited = ("        limit_req zone=pace;\n        limit_req_status 429;\n"
               "        add_header Retry-After 2 always;\n")
    # The proxy sends on what origin.test answers, without Last-Modified.
    etag_only = ("        location / {\n            proxy_pass http://127.0.0.1:80;\n"
                 "            proxy_set_header Host %s;\n"
                 "            proxy_hide_header Last-Modified;\n        }\n" % ORIGIN)
    rows = [
        (Setup("cookie wall", [("site.test", site, wall)], "http://site.test/"), whole),
        (Setup("rate limit 429", [("site.test", site, limited)], "http://site.test/",
               ["--retry-on-http-error=429"], http=zone), whole),
        (Setup("Sleep 0.25", [("site.test", site, limited)], "http://site.test/",
               ["--wait=0.25", "--retry-on-http-error=429"], ["Sleep 0.25"], http=zone), whole),
        (Setup("sitemap", [("site.test", mapped, "")], "http://site.test/"), whole + len(orphans)),
        (Setup("style sheet on a CDN", [("site.test", styled, ""), ("cdn.test", cdn, "")],
               "http://site.test/", ["-H", "-Dsite.test,cdn.test", "-p"]), with_cdn),
        (Setup("re-run, both validators", [("site.test", site, "")], "http://site.test/", ["-N"]), whole),
        (Setup("re-run, ETag only", [("site.test", site, etag_only), (ORIGIN, site, "")],
               "http://site.test/", ["-N"]), whole),
    ]
    return rows


def answers(srv):
    """(bytes sent, connections, 429 answers, documents refused twice in a
    row) of the requests to any host but the proxy's origin."""
    sent, connections, busy, twice, last = 0, set(), 0, set(), {}
    for line in srv.access_log():
        parts = line.split(" ")
        if len(parts) < 6 or not parts[1].isdigit() or parts[-1] == ORIGIN:
            continue
        connections.add(parts[0])
        sent += int(parts[1])
        path, status = parts[3], parts[-2]
        if status == "429":
            busy += 1
            if last.get(path) == "429":
                twice.add(path)
        last[path] = status
    return sent, len(connections), busy, len(twice)


def crawl_crawlmere(args, setup, work, ca, lines, mirror=None, home=None):
    mirror = mirror or tempfile.mkdtemp(dir=work, prefix="mirror")
    home = home or tempfile.mkdtemp(dir=work, prefix="home")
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


def crawl_wget(args, setup, work, ca, wdir=None):
    wdir = wdir or tempfile.mkdtemp(dir=work, prefix="wget")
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
    ap.add_argument("--part", choices=("1", "2"), default="1",
                    help="the set-ups of part 1 (default) or of part 2")
    ap.add_argument("--row", action="append", default=[],
                    help="part 2: only the rows of this name")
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
    if args.part == "2":
        try:
            part_two_table(args, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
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


def measured(srv_figures, docs, status):
    sent, conns, busy, twice = srv_figures
    return "%d %d %d %s %d %d" % (docs, sent, conns, status, busy, twice)


def part_two_cell(args, setup, work, lines, tool):
    """One crawl (two over the same mirror for a re-run row) of setup."""
    rerun = setup.name.startswith("re-run")
    mirror = tempfile.mkdtemp(dir=work, prefix="mirror")
    home = tempfile.mkdtemp(dir=work, prefix="home")
    firsts = []
    for _ in range(2 if rerun else 1):
        srv = start_nginx(setup, work)
        try:
            if tool == "wget":
                secs, _, status, _ = run_measured(
                    ["wget", "-q", "-r", "-l", "inf", "-np"] + setup.wget_args + [setup.start],
                    mirror, args.timeout, False)
            else:
                cfg = os.path.join(home, "run.cfg")
                with open(cfg, "w") as f:
                    f.write("Interactive false\nUser bench@localhost\nSleep 0\nRestrictDepth 0\n"
                            "LocalPath %s\n" % mirror)
                    for line in list(lines) + setup.crawlmere_lines + args.setting:
                        f.write(line + "\n")
                    f.write("add %s\n" % setup.start)
                env = dict(os.environ, HOME=home, ETC=home)
                env.pop("TERM", None)
                secs, _, status, _ = run_measured([os.path.abspath(args.crawlmere), cfg], home,
                                                  args.timeout, False, env)
        finally:
            srv.shutdown()
        figures = answers(srv)
        srv.close()
        firsts.append(figures[0])
    cell = measured(figures, count_documents(mirror), status)
    if rerun:
        cell += " %.1f%%" % (100.0 * firsts[1] / max(firsts[0], 1))
    return cell


def part_two_table(args, work):
    rows = part_two(work, args.pages)
    print("%-26s %-8s %-36s %-36s %s" % ("server does", "whole", "crawlmere (defaults)",
                                         "crawlmere Modern TRUE", "wget"))
    heading = "docs bytes conns exit 429s twice"
    print("%-26s %-8s %-36s %-36s %s" % ("", "docs", heading, heading, heading))
    for setup, whole in rows:
        if args.row and setup.name not in args.row:
            continue
        cells = [part_two_cell(args, setup, work, [], "crawlmere"),
                 part_two_cell(args, setup, work, ["Modern TRUE"], "crawlmere")]
        if not args.no_wget:
            cells.append(part_two_cell(args, setup, work, [], "wget"))
        print("%-26s %-8d %s" % (setup.name, whole, " ".join("%-36s" % c for c in cells)), flush=True)


if __name__ == "__main__":
    main()
