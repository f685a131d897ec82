#!/usr/bin/env python3
"""Size and opening time of the crawl report (Report TRUE) for generated
sites: crawls a gen_site site of each size N with Report on, then prints
the sizes of the two logs, report.html and report.json, the crawl's time
and peak memory (with the same crawl without Report beside it when asked),
and how long headless Chromium takes from navigation to the page's first
contentful paint and to its load event (the page's script has then drawn
everything).

    python3 bench/report_bench.py --crawlmere build/crawlmere 10000 100000
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
for sub in ("e2e", "support"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "..", "tests", sub))

import gen_site  # noqa: E402
from crawl_bench import serve  # noqa: E402
from measured_run import run_measured  # noqa: E402


def crawl(binary, work, port, tag, report):
    mirror = os.path.join(work, "mirror" + tag)
    os.makedirs(mirror)
    cfg = os.path.join(work, "bench%s.cfg" % tag)
    with open(cfg, "w") as f:
        f.write("Interactive false\nUser bench@localhost\nSleep 0\n"
                "RestrictDepth 0\nLocalPath %s\n" % mirror)
        if report:
            f.write("Report true\n")
        f.write("add http://127.0.0.1:%d/index.html\n" % port)
    home = os.path.join(work, "home" + tag)
    os.makedirs(home)
    env = dict(os.environ, HOME=home, ETC=home)
    secs, rss, status, cpu = run_measured([os.path.abspath(binary), cfg],
                                          work, 7200, True, env)
    return mirror, secs, rss, status


def paint_times(page, profile):
    """Seconds from navigation to first contentful paint and to load."""
    from test_browser_offline import Browser
    b = Browser(profile)
    try:
        target = b.call("Target.createTarget", {"url": "about:blank"})
        session = b.call("Target.attachToTarget", {
            "targetId": target["targetId"], "flatten": True})["sessionId"]
        b.call("Page.enable", session=session)
        b.call("Runtime.enable", session=session)
        b.call("Page.navigate", {"url": "file://" + page}, session=session)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not any(
                e.get("method") == "Page.loadEventFired" for e in b.events):
            b.wait_events(0.1)
        result = b.call("Runtime.evaluate", {"returnByValue": True, "expression": """
            JSON.stringify({
              fcp: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime,
              load: performance.getEntriesByType('navigation')[0].loadEventStart,
              rows: document.querySelectorAll('#tree details').length})"""},
            session=session)
        errors = [e for e in b.events if e.get("method") == "Runtime.exceptionThrown"]
        values = json.loads(result["result"]["value"])
        return values["fcp"] / 1000.0, values["load"] / 1000.0, len(errors)
    finally:
        b.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--crawlmere", default="build/crawlmere")
    ap.add_argument("--without", action="store_true",
                    help="also crawl without Report, for the time and memory")
    ap.add_argument("sizes", type=int, nargs="+")
    args = ap.parse_args()
    for n in args.sizes:
        work = tempfile.mkdtemp(prefix="reportbench")
        try:
            site = os.path.join(work, "site")
            gen_site.generate(site, n)
            server = serve(site)
            port = server.server_address[1]
            try:
                if args.without:
                    mirror, secs, rss, status = crawl(args.crawlmere, work, port, "off", False)
                    print("N=%d Report off: %.1f s, peak %d KiB, exit %s"
                          % (n, secs, rss, status), flush=True)
                    shutil.rmtree(mirror, ignore_errors=True)
                mirror, secs, rss, status = crawl(args.crawlmere, work, port, "on", True)
            finally:
                server.shutdown()
                server.server_close()
            sizes = {name: os.path.getsize(os.path.join(mirror, name))
                     for name in ("locindex.html", "mapindex.html",
                                  "report.html", "report.json")}
            logs = sizes["locindex.html"] + sizes["mapindex.html"]
            with open(os.path.join(mirror, "report.json"), encoding="utf-8") as f:
                documents = len(json.load(f)["documents"])
            print("N=%d Report on: %.1f s, peak %d KiB, exit %s, %d records"
                  % (n, secs, rss, status, documents), flush=True)
            print("  logs %.1f MB (local %.1f + remote %.1f), report.html %.2f MB "
                  "(%.3f of the logs), report.json %.2f MB"
                  % (logs / 1e6, sizes["locindex.html"] / 1e6,
                     sizes["mapindex.html"] / 1e6, sizes["report.html"] / 1e6,
                     sizes["report.html"] / logs, sizes["report.json"] / 1e6),
                  flush=True)
            if shutil.which("chromium"):
                profile = os.path.join(work, "profile")
                for attempt in range(3):
                    fcp, load, errors = paint_times(
                        os.path.join(mirror, "report.html"), profile + str(attempt))
                    print("  chromium: first paint %.2f s, load %.2f s, %d errors"
                          % (fcp, load, errors), flush=True)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
