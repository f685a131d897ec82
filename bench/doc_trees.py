#!/usr/bin/env python3
"""Where a documentation package installed its HTML tree, for the benchmarks
that mirror a real site; run as a script, the goals of today's servers
(part 2) measured on those trees, each served by nginx on 127.0.0.1:

  sitemap  Python's docs with a /sitemap.xml listing every page, mirrored
           without and with Sitemaps TRUE: the pages only the sitemap
           reaches are named.
  rerun    PostgreSQL's docs mirrored twice with the same configuration
           (Modern TRUE by default) over the same mirror, from a server
           with both validators and from a proxy that drops Last-Modified
           (ETag only): the second run's bytes (heads included, as nginx
           counts $bytes_sent) as a share of the first's.

    bench/doc_trees.py --crawlmere build/crawlmere [sitemap] [rerun]

Exit status 77 when a tree is not installed.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

import loopback_only

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
LOG = "    log_format bench '$status $bytes_sent $body_bytes_sent';\n"


def find_doc_tree(patterns):
    """The real path of the first directory matching one of the glob
    patterns (tried in order, matches of one pattern in sorted order) that
    holds an index.html; None when there is none."""
    for pattern in patterns:
        for path in sorted(glob.glob(pattern)):
            if os.path.isfile(os.path.join(path, "index.html")):
                return os.path.realpath(path)
    return None


def html_pages(root):
    pages = []
    for directory, _, files in os.walk(root, followlinks=True):
        pages += [os.path.relpath(os.path.join(directory, f), root) for f in files if f.endswith(".html")]
    return sorted(pages)


def stored_pages(mirror):
    """Pages stored under the server directories, by path on the server."""
    pages = set()
    for entry in os.listdir(mirror):
        top = os.path.join(mirror, entry)
        if os.path.isdir(top):
            pages |= set(html_pages(top))
    return pages


def crawl(crawlmere, work, mirror, start, lines):
    home = tempfile.mkdtemp(dir=work, prefix="home")
    cfg = os.path.join(home, "run.cfg")
    with open(cfg, "w") as f:
        f.write("Interactive false\nUser bench@localhost\nSleep 0\nRestrictDepth 0\n"
                "LocalPath %s\n" % mirror)
        f.write("".join(line + "\n" for line in lines))
        f.write("add %s\n" % start)
    env = dict(os.environ, HOME=home, ETC=home)
    env.pop("TERM", None)
    return subprocess.run([os.path.abspath(crawlmere), cfg], cwd=home, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800).returncode


def log_figures(lines):
    """(answers by status, bytes with heads, body bytes) of access log lines."""
    statuses, sent, body = {}, 0, 0
    for line in lines:
        parts = line.split()
        if len(parts) == 3 and parts[1].isdigit():
            statuses[parts[0]] = statuses.get(parts[0], 0) + 1
            sent += int(parts[1])
            body += int(parts[2])
    return statuses, sent, body


def sitemap_goal(args, work, nginx_server):
    root = find_doc_tree(("/usr/share/doc/python3.*-doc/html", "/usr/share/doc/python3-doc/html"))
    if root is None:
        print("sitemap: Python's docs are not installed")
        return False
    pages = html_pages(root)
    sitemap = os.path.join(work, "sitemap.xml")
    srv = nginx_server.NginxServer([("localhost", root, "        location = /sitemap.xml { alias %s; }\n" % sitemap)])
    try:
        with open(sitemap, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n')
            f.write("".join("  <url><loc>http://localhost:%d/%s</loc></url>\n" % (srv.port, p) for p in pages))
            f.write("</urlset>\n")
        stored = {}
        for name, lines in (("off", []), ("Sitemaps TRUE", ["Sitemaps TRUE"])):
            mirror = tempfile.mkdtemp(dir=work, prefix="mirror")
            status = crawl(args.crawlmere, work, mirror, "http://localhost:%d/index.html" % srv.port, lines)
            stored[name] = stored_pages(mirror)
            print("sitemap: %s (%s): exit %d, %d of %d pages stored"
                  % (name, root, status, len(stored[name] & set(pages)), len(pages)))
    finally:
        srv.close()
    only = sorted(stored["Sitemaps TRUE"] - stored["off"])
    print("sitemap: pages only the sitemap reaches: %d: %s" % (len(only), " ".join(only)))
    print("sitemap: pages never stored with Sitemaps TRUE: %d" % len(set(pages) - stored["Sitemaps TRUE"]))
    return set(pages) <= stored["Sitemaps TRUE"]


def rerun_goal(args, work, nginx_server):
    root = find_doc_tree(("/usr/share/doc/postgresql-doc-*/html",))
    if root is None:
        print("rerun: PostgreSQL's docs are not installed")
        return False
    logs = {"origin": os.path.join(work, "origin.log"), "proxy": os.path.join(work, "proxy.log")}
    origin = nginx_server.NginxServer([("localhost", root, "        access_log %s bench;\n" % logs["origin"])],
                                      http=LOG)
    proxy = nginx_server.NginxServer([("localhost", root,
                                       "        access_log %s bench;\n"
                                       "        location / {\n            proxy_pass http://127.0.0.1:%d;\n"
                                       "            proxy_hide_header Last-Modified;\n        }\n"
                                       % (logs["proxy"], origin.port))], http=LOG)
    met = True
    try:
        for name, srv, log in (("both validators", origin, logs["origin"]), ("ETag only", proxy, logs["proxy"])):
            mirror = tempfile.mkdtemp(dir=work, prefix="mirror")
            sent = []
            for run in (1, 2):
                open(log, "w").close()
                status = crawl(args.crawlmere, work, mirror, "http://localhost:%d/index.html" % srv.port,
                               args.setting)
                with open(log) as f:
                    statuses, with_heads, body = log_figures(f.read().splitlines())
                sent.append((with_heads, body))
                print("rerun: %s, run %d: exit %d, answers %s, %d bytes sent (%d of bodies)"
                      % (name, run, status, statuses, with_heads, body))
            share = 100.0 * sent[1][0] / max(sent[0][0], 1)
            print("rerun: %s: the second run sent %.2f%% of the first run's bytes (bodies %.3f%%)"
                  % (name, share, 100.0 * sent[1][1] / max(sent[0][1], 1)))
            met = met and share <= 5.0
    finally:
        origin.close()
        proxy.close()
    return met


def main():
    loopback_only.rerun_inside()
    import argparse
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
    import nginx_server
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--crawlmere", default=os.environ.get("CRAWLMERE_BIN", "crawlmere"))
    ap.add_argument("--setting", action="append", default=None,
                    help="configuration lines of the re-run (default: Modern TRUE)")
    ap.add_argument("goals", nargs="*", default=["sitemap", "rerun"])
    args = ap.parse_args()
    args.setting = args.setting or ["Modern TRUE"]
    if nginx_server.find_nginx() is None:
        sys.exit("nginx is not installed")
    work = tempfile.mkdtemp(prefix="bench-doc-trees-")
    try:
        results = []
        if "sitemap" in args.goals:
            results.append(sitemap_goal(args, work, nginx_server))
        if "rerun" in args.goals:
            results.append(rerun_goal(args, work, nginx_server))
    finally:
        subprocess.run(["rm", "-rf", work])
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
