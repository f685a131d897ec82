#!/usr/bin/env python3
"""Mirror a real documentation tree with crawlmere and with wget, and check
that crawlmere's copy is complete and has no dead local links.

The tree (python3.11-doc's HTML, postgresql-doc's HTML, or any tree given
with --root) is served by a Python static server on 127.0.0.1. wget mirrors
it with `-r -l inf -np -k`; crawlmere mirrors it at unlimited depth with the
settings given (by default ModernLinks and ExpandFailedLinks both true).
Then:

  1. every file wget stored is stored by crawlmere too (a name with a query
     is compared by its path);
  2. no local link in crawlmere's copy points to a missing file: href, src,
     srcset, object data and video poster values of every saved page, and
     url() and @import values of every saved style sheet and <style>
     element.

Figures are printed; the exit status is 0 when both checks hold, 1 when one
fails, 77 when no tree is installed.

    bench/modern_real_site.py --crawlmere build/crawlmere --root /usr/share/doc/postgresql-doc-15/html
    bench/modern_real_site.py --settings ""   # both settings off
"""

import argparse
import functools
import html.parser
import http.server
import os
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
CRAWL_TIMEOUT = 1800


def find_docs():
    return find_doc_tree(("/usr/share/doc/python3.*-doc/html",
                          "/usr/share/doc/python3-doc/html",
                          "/usr/share/doc/postgresql-doc-*/html"))


class Quiet(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass


def serve(root):
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Quiet, directory=root))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.styles = []
        self._in_style = False

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if name in ("href", "src") or (tag == "object" and name == "data") \
                    or (tag == "video" and name == "poster"):
                self.links.append(value)
            elif name in ("srcset", "imagesrcset"):
                for candidate in value.split(","):
                    words = candidate.split()
                    if words:
                        self.links.append(words[0])
            elif name == "style":
                self.styles.append(value)
        self._in_style = tag == "style"

    def handle_endtag(self, tag):
        self._in_style = False

    def handle_data(self, data):
        if self._in_style:
            self.styles.append(data)


CSS_REF = re.compile(
    r"""url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s'"]*))\s*\)|@import\s+(?:"([^"]*)"|'([^']*)')""",
    re.I)


def css_links(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return [next(g for g in m.groups() if g is not None) for m in CSS_REF.finditer(text)]


def dead_links(top):
    """(links checked, [(file, link)] whose local target is missing)."""
    checked = 0
    dead = []
    for dirpath, _, files in os.walk(top):
        for name in files:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                text = f.read().decode("latin-1")
            if name.endswith((".html", ".htm")):
                parser = Links()
                parser.feed(text)
                links = parser.links
                for style in parser.styles:
                    links += css_links(style)
            elif name.endswith(".css"):
                links = css_links(text)
            else:
                continue
            for link in links:
                parts = urllib.parse.urlsplit(link)
                if parts.scheme or parts.netloc or not parts.path:
                    continue
                checked += 1
                target = os.path.normpath(os.path.join(
                    dirpath, urllib.parse.unquote(parts.path)))
                if not os.path.exists(target):
                    dead.append((os.path.relpath(path, top), link))
    return checked, dead


def stored_files(top):
    out = set()
    for dirpath, _, files in os.walk(top):
        for name in files:
            out.add(os.path.relpath(os.path.join(dirpath, name), top))
    return out


def main():
    loopback_only.rerun_inside()
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--crawlmere", default=os.environ.get("CRAWLMERE_BIN", "crawlmere"))
    ap.add_argument("--root", default=None)
    ap.add_argument("--settings", default="ModernLinks true;ExpandFailedLinks true",
                    help="configuration lines separated by ';'")
    ap.add_argument("--keep", action="store_true", help="keep both mirrors")
    args = ap.parse_args()
    if os.sep in args.crawlmere:
        args.crawlmere = os.path.abspath(args.crawlmere)
    root = os.path.realpath(args.root) if args.root else find_docs()
    if root is None:
        print("SKIP: no documentation tree installed")
        return SKIP
    work = tempfile.mkdtemp(prefix="crawlmere-modern-real-")
    server = serve(root)
    port = server.server_address[1]
    failures = []
    try:
        for d in ("home", "etc", "run", "wget"):
            os.makedirs(os.path.join(work, d))
        wget_seconds, wget_rss, _, wget_cpu = run_measured(
            ["wget", "-q", "-r", "-l", "inf", "-np", "-k",
             "http://127.0.0.1:%d/index.html" % port],
            os.path.join(work, "wget"), CRAWL_TIMEOUT, False)
        wget_top = os.path.join(work, "wget", "127.0.0.1:%d" % port)

        mirror = os.path.join(work, "mirror")
        cfg = os.path.join(work, "run", "real.cfg")
        settings = [s.strip() for s in args.settings.split(";") if s.strip()]
        with open(cfg, "w") as f:
            f.write("\n".join(["User bench@example.org", "Interactive false",
                               "LocalPath " + mirror, "Sleep 0", "RestrictDepth 0",
                               "DNSLookup false"] + settings +
                              ["add http://127.0.0.1:%d/index.html" % port]) + "\n")
        env = {k: v for k, v in os.environ.items() if k not in ("ETC", "HOME", "TERM")}
        env["HOME"] = os.path.join(work, "home")
        env["ETC"] = os.path.join(work, "etc")
        # The terminal is read by a process of its own (run_measured): read
        # here, it would contend with the server threads for the
        # interpreter and time this script rather than the crawl.
        seconds, rss, status, cpu = run_measured(
            [args.crawlmere, cfg], os.path.join(work, "run"), CRAWL_TIMEOUT,
            True, env)
        if status != 0:
            failures.append("crawlmere ended with status %s" % status)
        top = os.path.join(mirror, "127.0.0.1_%d" % port)

        ours = stored_files(top)
        theirs = stored_files(wget_top)
        # A name with a query is stored as path + "_" + query (+ the type).
        missing = sorted(n for n in theirs if n not in ours and not (
            "?" in n and any(o.startswith(n.split("?")[0] + "_") for o in ours)))
        for n in missing[:20]:
            failures.append("wget stored %s, crawlmere did not" % n)
        if len(missing) > 20:
            failures.append("... %d files missing in all" % len(missing))
        checked, dead = dead_links(top)
        for page, link in dead[:20]:
            failures.append("%s: local link %s points to a missing file" % (page, link))
        if len(dead) > 20:
            failures.append("... %d dead local links in all" % len(dead))
        expanded = ""
        with open(os.path.join(mirror, "locindex.html"), encoding="latin-1") as f:
            m = re.search(r"Total links expanded: (\d+)", f.read())
            if m:
                expanded = ", %s links expanded" % m.group(1)
        print("%s [%s]: wget stored %d files in %.1f s (cpu %.2f s, peak %d KiB); "
              "crawlmere stored %d in %.1f s (cpu %.2f s, peak %d KiB)%s; "
              "%d local links checked, %d dead; %d of wget's files missing"
              % (root, "; ".join(settings) or "defaults", len(theirs), wget_seconds,
                 wget_cpu, wget_rss, len(ours), seconds, cpu, rss, expanded, checked,
                 len(dead), len(missing)))
    finally:
        server.shutdown()
        server.server_close()
        if args.keep:
            print("mirrors kept in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    for line in failures:
        print("FAIL:", line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
