#!/usr/bin/env python3
"""Mirror a real documentation site that nobody here wrote, and check the copy.

The HTML tree of Debian's python3-doc package (or any tree given with --root)
is served by a Python static server on 127.0.0.1 and mirrored by crawlmere at
unlimited depth with no pause. Then:

  1. every document reachable by links from the start page (found here by an
     independent walk over the served files) was requested once and is stored;
  2. every relative link in every saved HTML copy resolves to a stored file;
  3. both logs hold an entry for every stored document.

Exit status: 0 when every check holds, 1 when one fails, 77 (the CTest skip
code) when the documentation tree is not installed.

    bench/mirror_real_site.py [--crawlmere BIN] [--root DIR] [--keep]
"""

import argparse
import collections
import html.parser
import http.server
import os
import posixpath
import re
import shutil
import sys
import tempfile
import threading
import loopback_only
import urllib.parse

from doc_trees import find_doc_tree
from measured_run import run_measured

SKIP = 77
CRAWL_TIMEOUT = 900  # seconds; a bound, not an expectation


def find_docs():
    return find_doc_tree(("/usr/share/doc/python3-doc/html",
                          "/usr/share/doc/python3/html",
                          "/usr/share/doc/python3.*/html"))


class LinkParser(html.parser.HTMLParser):
    """href and src values of every tag, as crawlmere follows them (form
    targets and base aside); script contents and comments are not looked at."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.base = None

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if tag == "base" and name == "href":
                self.base = value
            elif tag == "form":
                continue
            elif name in ("href", "src"):
                self.links.append(value)


def links_of(path):
    parser = LinkParser()
    with open(path, encoding="utf-8", errors="replace") as f:
        parser.feed(f.read())
    return parser.base, parser.links


def is_html(path):
    return path.endswith((".html", ".htm")) or path.endswith("/")


def resolve(page_path, link):
    """The URL path (query kept, fragment dropped) of a same-server relative
    link found in the page at page_path, or None for other links."""
    parts = urllib.parse.urlsplit(link)
    if parts.scheme or parts.netloc or not parts.path:
        return None
    target = posixpath.normpath(
        posixpath.join(posixpath.dirname(page_path), parts.path))
    if parts.path.endswith("/") and not target.endswith("/"):
        target += "/"
    if target.startswith("//"):
        target = target[1:]
    return target + ("?" + parts.query if parts.query else "")


def served_file(root, url_path):
    """The file the static server answers for a URL path, or None."""
    url_path = url_path.split("?", 1)[0]
    full = os.path.join(root, urllib.parse.unquote(url_path).lstrip("/"))
    if os.path.isdir(full):
        full = os.path.join(full, "index.html")
    return full if os.path.isfile(full) else None


def reachable(root, start):
    """URL paths reachable from start by same-server relative links."""
    seen = {start}
    queue = collections.deque([start])
    while queue:
        url_path = queue.popleft()
        local = served_file(root, url_path)
        if local is None or not is_html(local):
            continue
        base, links = links_of(local)
        base_path = url_path if base is None else urllib.parse.urlsplit(base).path
        for link in links:
            target = resolve(base_path, link)
            if target is None:
                continue
            if target not in seen:
                seen.add(target)
                queue.append(target)
    return seen


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    counts = None
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def send_head(self):
        with self.lock:
            self.counts[(self.command, self.path)] += 1
        return super().send_head()


def serve(root):
    handler = type("Handler", (QuietHandler,),
                   {"counts": collections.Counter()})
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0),
        lambda *a, **k: handler(*a, directory=root, **k))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server, handler.counts


def main():
    loopback_only.rerun_inside()
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--crawlmere",
                    default=os.environ.get("CRAWLMERE_BIN", "crawlmere"))
    ap.add_argument("--root", default=None)
    ap.add_argument("--keep", action="store_true",
                    help="keep the mirror directory")
    args = ap.parse_args()
    # The crawl runs in a directory of its own: a path given relative to
    # here must still name the binary there.
    if os.sep in args.crawlmere:
        args.crawlmere = os.path.abspath(args.crawlmere)
    root = os.path.realpath(args.root) if args.root else find_docs()
    if root is None:
        print("SKIP: no documentation tree installed (apt-get install python3-doc)")
        return SKIP

    work = tempfile.mkdtemp(prefix="crawlmere-real-")
    server, counts = serve(root)
    port = server.server_address[1]
    host_dir = "127.0.0.1_%d" % port
    mirror = os.path.join(work, "mirror")
    failures = []
    try:
        for d in ("home", "etc", "run"):
            os.makedirs(os.path.join(work, d))
        cfg = os.path.join(work, "run", "real.cfg")
        with open(cfg, "w") as f:
            f.write("\n".join([
                "User bench@example.org", "Interactive false",
                "LocalPath " + mirror, "RemoteMapping true",
                "Update-File true", "Sleep 0", "RestrictDepth 0",
                "DNSLookup false",
                "add http://127.0.0.1:%d/index.html" % port]) + "\n")
        env = {k: v for k, v in os.environ.items()
               if k not in ("ETC", "HOME", "TERM")}
        env["HOME"] = os.path.join(work, "home")
        env["ETC"] = os.path.join(work, "etc")
        # The terminal is read by a process of its own (run_measured): read
        # here, it would contend with the server threads for the
        # interpreter and time this script rather than the crawl.
        elapsed, rss, status, cpu = run_measured(
            [args.crawlmere, cfg], os.path.join(work, "run"), CRAWL_TIMEOUT,
            True, env)
        if status != 0:
            failures.append("crawlmere ended with status %s" % status)

        top = os.path.join(mirror, host_dir)
        stored = set()
        for dirpath, _, files in os.walk(top):
            for name in files:
                stored.add("/" + os.path.relpath(os.path.join(dirpath, name),
                                                 top))

        with open(os.path.join(mirror, "locindex.html"), encoding="latin-1") as f:
            local_log = f.read()
        with open(os.path.join(mirror, "mapindex.html"), encoding="latin-1") as f:
            remote_log = f.read()
        # The remote log's entry headings give each URL's local name.
        local_name = {}
        for url, name in re.findall(
                r'<LI><a href="([^"]*)">&lt;Go&gt;</a> <a name="([^"]*)">',
                remote_log):
            local_name[html.unescape(url)] = html.unescape(name)
        site = "http://127.0.0.1:%d" % port

        # 1. Reachable documents: requested once, stored.
        wanted = reachable(root, "/index.html")
        gets = collections.Counter(
            {path: n for (method, path), n in counts.items() if method == "GET"})
        for url_path in sorted(wanted):
            if served_file(root, url_path) is None:
                continue  # a dead link of the site itself
            n = gets.get(url_path, 0)
            if n != 1:
                failures.append("%s requested %d times" % (url_path, n))
            name = local_name.get(site + url_path)
            if name is None:
                failures.append("%s has no entry in the remote log" % url_path)
            elif not name.startswith("/" + host_dir + "/") or \
                    name[len(host_dir) + 1:] not in stored:
                failures.append("%s not stored (%s)" % (url_path, name))
        extra = sorted(p for p, n in gets.items()
                       if p not in wanted and not p.endswith("/robots.txt"))
        for p in extra:
            failures.append("%s requested but not reachable by links" % p)

        # 2. Relative links of the saved copies resolve to stored files.
        # Links to what the server does not have (the site's own dead
        # links) are not counted.
        original_links = {}
        for url_path in wanted:
            local = served_file(root, url_path)
            if local is not None and is_html(local):
                original_links[url_path] = links_of(local)[1]
        dangling = 0
        dead = 0
        for name in sorted(stored):
            if not name.endswith((".html", ".htm")):
                continue
            base, links = links_of(top + name)
            originals = original_links.get(name)
            if originals is not None and len(originals) != len(links):
                failures.append("%s: %d links saved, %d in the original"
                                % (name, len(links), len(originals)))
                originals = None
            for i, link in enumerate(links):
                parts = urllib.parse.urlsplit(link)
                if parts.scheme or parts.netloc or not parts.path:
                    continue
                if parts.path.startswith("/"):
                    failures.append("%s: absolute path link %s" % (name, link))
                    continue
                target = os.path.normpath(os.path.join(
                    os.path.dirname(top + name), urllib.parse.unquote(parts.path)))
                if not os.path.isfile(target) and originals is not None:
                    was = resolve(name, originals[i])
                    if was is not None and served_file(root, was) is None:
                        dead += 1
                        continue
                if not os.path.isfile(target):
                    dangling += 1
                    if dangling <= 20:
                        failures.append("%s: link %s resolves to nothing"
                                        % (name, link))
        if dangling > 20:
            failures.append("... %d dangling links in all" % dangling)

        # 3. Both logs have an entry for every stored document.
        for name in sorted(stored):
            anchor = '<a name="/%s%s"><b>' % (host_dir, name)
            for label, log in (("local", local_log), ("remote", remote_log)):
                if anchor not in log:
                    failures.append("%s missing from the %s log" % (name, label))

        pages = sum(gets.values())
        print("site %s: %d requests served, %d reachable, %d stored, "
              "%d GET requests, %d links to pages the site lacks, "
              "%.1f s (%.1f pages/s), cpu %.2f s, peak %d KiB"
              % (root, sum(counts.values()), len(wanted), len(stored), pages,
                 dead, elapsed, pages / elapsed if elapsed > 0 else 0.0,
                 cpu, rss))
    finally:
        server.shutdown()
        server.server_close()
        if args.keep:
            print("mirror kept in", mirror)
        else:
            shutil.rmtree(work, ignore_errors=True)

    for line in failures[:200]:
        print("FAIL:", line)
    print("mirror check: %s" % ("all checks hold" if not failures
                                 else "%d problems" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
