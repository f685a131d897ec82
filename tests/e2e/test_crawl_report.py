"""The crawl report (Report TRUE): report.html and report.json written
beside the logs for the fixture site under tests/data/sites/modern, which
links to a missing page, a page that answers 500 and a missing image. A
start page added by the test carries a hostile title and a link whose URL
holds markup, as a hostile server would send them.

report.html is opened from disk in headless Chromium (driven as the
offline-copy check drives it): it must render without a console error,
make no request outside the file, list the broken links with the page that
links to them, filter as a search text is typed, and show the hostile
title as text. report.json is read with the json module. With linkchecking
a broken link makes the exit status 8; without Report nothing changes."""

import json
import os
import shutil
import tempfile
import threading
import time
import unittest

from test_browser_offline import CHROMIUM, Browser
from test_modern_links import crawl, source

# A title ends at "<" (what follows is read as markup), so its hostile
# part is what a careless page would decode or end a string with.
HOSTILE_TITLE = ("&lt;script&gt;window.pwned=1&lt;/script&gt; \"q\" 'a' "
                 "\\ \u2028 end")
# A link value ends at "<" in a page, but a redirection hands over its
# location whole.
HOSTILE_LINK = "/x</script><script>window.pwned=2</script>.html"
START = {"/start.html": dict(body=(
    "<html><head><title>%s</title></head><body>"
    '<a href="index.html">site</a> <a href="odd.html">odd</a>'
    "</body></html>" % HOSTILE_TITLE).encode("utf-8")),
    "/odd.html": dict(status=302, headers={"Location": HOSTILE_LINK})}


def report_json(env):
    with open(os.path.join(env.mirror, "report.json"), encoding="utf-8") as f:
        return json.load(f)


class ReportJsonTest(unittest.TestCase):
    """The fields and types of report.json, and the exit status."""

    @classmethod
    def setUpClass(cls):
        cls.runs = {}
        for checking in ("false", "true"):
            env, srv, status, session, top, _ = crawl(
                ["Report true", "linkchecking " + checking], START,
                "/start.html")
            cls.runs[checking] = (env, srv, status, session)

    @classmethod
    def tearDownClass(cls):
        for env, *_ in cls.runs.values():
            env.cleanup()

    def test_schema(self):
        env, srv, status, session = self.runs["false"]
        data = report_json(env)
        self.assertEqual(data["version"], 1)
        self.assertIs(data["complete"], True)
        summary_fields = {"documents": int, "stored": int, "unchanged": int,
                          "failed": int, "refused": int, "outside": int,
                          "checked": int, "moved": int, "other": int,
                          "bytes": (int, float), "seconds": (int, float),
                          "documents_per_second": (int, float),
                          "servers": (int, float), "start": (int, float),
                          "end": (int, float), "linkchecking": bool}
        self.assertEqual(set(data["summary"]), set(summary_fields))
        for name, kind in summary_fields.items():
            self.assertIsInstance(data["summary"][name], kind, name)
        document_fields = {"url": str, "local": str, "outcome": str,
                           "status": int, "size": int, "depth": int,
                           "milliseconds": int, "type": str, "referrer": str,
                           "referrer_local": str, "reason": str, "title": str}
        for doc in data["documents"]:
            self.assertEqual(set(doc), set(document_fields))
            for name, kind in document_fields.items():
                self.assertIsInstance(doc[name], kind, name)
            self.assertIn(doc["outcome"], {"stored", "unchanged", "checked",
                                           "failed", "refused", "outside",
                                           "moved", "other"})
        for failure in data["failures"]:
            self.assertEqual(set(failure), {"url", "local", "status",
                                            "outcome", "reason", "referrers"})
            for referrer in failure["referrers"]:
                self.assertEqual(set(referrer), {"local", "url"})

    def test_records_say_what_happened(self):
        env, srv, status, session = self.runs["false"]
        data = report_json(env)
        origin = srv.url("/").rstrip("/")
        docs = {d["url"]: d for d in data["documents"]}
        start = docs[origin + "/start.html"]
        self.assertEqual((start["outcome"], start["status"], start["depth"],
                          start["type"], start["referrer"]),
                         ("stored", 200, 1, "text/html", ""))
        self.assertEqual(start["title"], HOSTILE_TITLE)
        index = docs[origin + "/index.html"]
        self.assertEqual((index["outcome"], index["depth"], index["referrer"]),
                         ("stored", 2, origin + "/start.html"))
        self.assertEqual(index["local"], "/127.0.0.1_%d/index.html" % srv.port)
        # Sizes are the bytes retrieved for the document, its header
        # included, as the logs count them.
        self.assertGreater(index["size"], len(source("index.html")))
        self.assertLess(index["size"], len(source("index.html")) + 400)
        self.assertEqual(data["summary"]["bytes"], sum(
            d["size"] for d in data["documents"] if d["size"] > 0))
        broken = docs[origin + "/broken.html"]
        self.assertEqual((broken["outcome"], broken["status"],
                          broken["reason"], broken["referrer_local"]),
                         ("failed", 500, "500 bad URL", index["local"]))
        odd = docs[origin + HOSTILE_LINK]
        self.assertEqual((odd["outcome"], odd["status"]), ("failed", 404))
        failed = {f["url"]: f for f in data["failures"]}
        self.assertEqual(set(failed) & {origin + "/broken.html",
                                        origin + "/missing.html",
                                        origin + "/img/missing.png"},
                         {origin + "/broken.html", origin + "/missing.html",
                          origin + "/img/missing.png"})
        self.assertEqual([r["local"] for r in failed[origin + "/broken.html"]["referrers"]],
                         [index["local"]])
        self.assertEqual(data["summary"]["failed"],
                         sum(1 for d in data["documents"] if d["outcome"] == "failed"))
        self.assertEqual(data["summary"]["stored"],
                         sum(1 for d in data["documents"] if d["outcome"] == "stored"))

    def test_exit_status_8_only_when_checking_links(self):
        self.assertEqual(self.runs["false"][2], 0)
        env, srv, status, session = self.runs["true"]
        self.assertEqual(status, 8, session.output[-2000:])
        self.assertTrue(report_json(env)["summary"]["linkchecking"])

    def test_html_data_cannot_end_its_script(self):
        env = self.runs["false"][0]
        with open(os.path.join(env.mirror, "report.html"), "rb") as f:
            page = f.read()
        # The data's element and the page's own script: no third end tag
        # from a remote text.
        self.assertEqual(page.count(b"</script>"), 2)
        self.assertIn(b"\\u003c/script\\u003e\\u003cscript\\u003ewindow.pwned=2", page)
        start = page.index(b'<script id="crawl-data" type="application/json">')
        data = page[start:page.index(b"</script>", start)]
        for needle in (b"<", b">", b"&", "\u2028".encode()):
            self.assertNotIn(needle, data[data.index(b">") + 1:])
        self.assertNotIn(b"http://", page[:start].replace(
            b"http://www.w3.org/2000/svg", b""))
        self.assertNotIn(b"https://", page)

    def test_records_file_is_removed_at_the_end(self):
        for env, *_ in self.runs.values():
            self.assertNotIn("report.records", os.listdir(env.mirror))


class ReportAtCheckpointTest(unittest.TestCase):
    """A checkpoint writes the report of what has finished so far; the end
    of the run writes the whole one and removes the records file."""

    def test_checkpoint_report_then_final_report(self):
        from crawl_env import CRAWLMERE, CrawlEnv
        from pty_run import PtySession
        from scripted_server import ScriptedServer
        env = CrawlEnv()
        srv = ScriptedServer()
        gate_a, gate_b = threading.Event(), threading.Event()
        try:
            srv.route("/cp.html", body=b'<a href="a.html">a</a> <a href="b.html">b</a>')
            srv.route("/a.html", body=b"<title>A</title>", gate=gate_a)
            srv.route("/b.html", body=b"<title>B</title>", gate=gate_b)
            cfg = env.write_config("cp.cfg", [
                "User tester@example.org", "Interactive false",
                "LocalPath " + env.mirror, "Sleep 0", "RestrictDepth 0",
                "DNSLookup false", "CheckPointSeconds 1", "Report true",
                "add " + srv.url("/cp.html")])
            with PtySession([CRAWLMERE, cfg], **env.session_args()) as s:
                self.assertTrue(srv.wait_for_request("GET /a.html HTTP/1.0", timeout=30))
                # The checkpoint's second passes while a.html is held, so
                # the pass that takes b.html writes a checkpoint first.
                time.sleep(1.2)
                gate_a.set()
                self.assertTrue(srv.wait_for_request("GET /b.html HTTP/1.0", timeout=30))
                names = os.listdir(env.mirror)
                self.assertIn("report.records", names)
                data = report_json(env)
                self.assertIs(data["complete"], False)
                self.assertEqual([d["url"].rsplit("/", 1)[1] for d in data["documents"]],
                                 ["cp.html", "a.html"])
                self.assertEqual(data["documents"][1]["title"], "A")
                with open(os.path.join(env.mirror, "report.html"), encoding="utf-8") as f:
                    self.assertIn('"complete":false', f.read())
                gate_b.set()
                self.assertEqual(s.wait(timeout=60), 0, s.text()[-2000:])
            data = report_json(env)
            self.assertIs(data["complete"], True)
            self.assertEqual([d["url"].rsplit("/", 1)[1] for d in data["documents"]],
                             ["cp.html", "a.html", "b.html"])
            self.assertNotIn("report.records", os.listdir(env.mirror))
        finally:
            gate_a.set()
            gate_b.set()
            srv.shutdown()
            env.cleanup()


class ReportRefusedByRobotsTest(unittest.TestCase):
    """A link robots.txt refuses is listed once among the failures, as
    refused, with the page that links to it; the run still ends with 0."""

    def test_refused_link_is_reported_with_its_referrer(self):
        from crawl_env import CrawlEnv
        from scripted_server import ScriptedServer
        env = CrawlEnv()
        srv = ScriptedServer()
        try:
            srv.route("/robots.txt", body=b"User-agent: *\nDisallow: /private/\n",
                      content_type="text/plain")
            srv.route("/", body=b'<a href="private/p.html">p</a> <a href="ok.html">ok</a>')
            srv.route("/ok.html", body=b'<a href="private/p.html">p again</a>')
            # robots.txt is read for a server met by name.
            cfg = env.write_config("robots.cfg", [
                "User tester@example.org", "Interactive false",
                "LocalPath " + env.mirror, "Sleep 0", "RestrictDepth 0",
                "DNSLookup true", "Report true",
                "add http://localhost:%d/" % srv.port])
            status, session = env.run_to_end(cfg, srv)
            self.assertEqual(status, 0, session.output[-2000:])
            data = report_json(env)
            self.assertNotIn("GET /private/p.html HTTP/1.0", srv.request_lines())
            self.assertEqual(data["summary"]["refused"], 1)
            refused = [f for f in data["failures"] if f["outcome"] == "refused"]
            self.assertEqual(len(refused), 1, data["failures"])
            host = "localhost_%d" % srv.port
            self.assertEqual((refused[0]["url"], refused[0]["reason"]),
                             ("http://localhost:%d/private/p.html" % srv.port,
                              "refused by robots.txt or a Deny/Forbid rule"))
            self.assertEqual(refused[0]["referrers"][0]["local"],
                             "/%s/index.html" % host)
        finally:
            env.cleanup()


class ReportOffTest(unittest.TestCase):
    """Without Report no report file is written; with it every other file
    (copies and logs) holds the same bytes as without it."""

    @staticmethod
    def files(env, srv):
        port = str(srv.port).encode()
        out = {}
        for dirpath, _, names in os.walk(env.mirror):
            for name in names:
                path = os.path.join(dirpath, name)
                with open(path, "rb") as f:
                    data = f.read().replace(port, b"PORT").replace(
                        env.root.encode(), b"ROOT")
                # The start and elapsed times differ from run to run.
                data = b"\n".join(line for line in data.split(b"\n") if not (
                    b"<H2>Downloads from" in line or b"mapping from" in line
                    or b"Total elapsed time" in line))
                out[os.path.relpath(path, env.mirror).replace(str(srv.port), "PORT")] = data
        return out

    def test_no_report_and_same_bytes(self):
        runs = {}
        for name, settings in (("default", []), ("off", ["Report false"]),
                               ("on", ["Report true"])):
            env, srv, status, session, top, stored = crawl(settings, START, "/start.html")
            try:
                self.assertEqual(status, 0)
                runs[name] = self.files(env, srv)
            finally:
                env.cleanup()
        for name in ("default", "off"):
            self.assertFalse({"report.html", "report.json", "report.records"}
                             & set(runs[name]), sorted(runs[name]))
        self.assertEqual(runs["default"], runs["off"])
        with_report = dict(runs["on"])
        self.assertEqual({with_report.pop("report.html") is not None,
                          with_report.pop("report.json") is not None}, {True})
        self.assertEqual(with_report, runs["default"])


@unittest.skipIf(CHROMIUM is None,
                 "chromium is not installed (scripts/deps.sh installs it)")
class ReportInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        (cls.env, cls.srv, cls.status, cls.session, cls.top,
         cls.stored) = crawl(["Report true"], START, "/start.html")
        cls.origin = cls.srv.url("/").rstrip("/")
        cls.profile = tempfile.mkdtemp(prefix="crawlmere-chromium-")
        try:
            cls.browser = Browser(cls.profile)
            cls.browser.call("Browser.getVersion")
        except Exception as error:
            cls.env.cleanup()
            shutil.rmtree(cls.profile, ignore_errors=True)
            raise unittest.SkipTest("chromium does not start: %s" % error)
        b = cls.browser
        target = b.call("Target.createTarget", {"url": "about:blank"})
        cls.session_id = b.call("Target.attachToTarget", {
            "targetId": target["targetId"], "flatten": True})["sessionId"]
        for domain in ("Network", "Page", "Runtime", "Log"):
            b.call(domain + ".enable", session=cls.session_id)
        page = "file://" + os.path.join(cls.env.mirror, "report.html")
        b.call("Page.navigate", {"url": page}, session=cls.session_id)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not any(
                e.get("method") == "Page.loadEventFired" for e in b.events):
            b.wait_events(0.2)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.env.cleanup()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def evaluate(self, expression):
        result = self.browser.call("Runtime.evaluate", {
            "expression": expression, "returnByValue": True,
            "awaitPromise": True}, session=self.session_id)
        self.assertNotIn("exceptionDetails", result, result)
        return result["result"].get("value")

    def test_page_loads_without_errors_or_outside_requests(self):
        self.evaluate("document.readyState")  # every event so far received
        events = self.browser.events
        self.assertTrue(any(e.get("method") == "Page.loadEventFired" for e in events))
        errors = [e for e in events if e.get("method") == "Runtime.exceptionThrown"
                  or (e.get("method") == "Runtime.consoleAPICalled"
                      and e["params"]["type"] in ("error", "warning", "assert"))
                  or (e.get("method") == "Log.entryAdded"
                      and e["params"]["entry"]["level"] == "error")]
        self.assertEqual(errors, [])
        urls = [e["params"]["request"]["url"] for e in events
                if e.get("method") == "Network.requestWillBeSent"]
        self.assertEqual(urls, ["file://" + os.path.join(self.env.mirror, "report.html")])

    def test_failures_list_the_broken_link_and_its_referrer(self):
        items = self.evaluate("""Array.from(document.querySelectorAll(
            '#failures li.failure')).map(li => [
              li.querySelector('.url').textContent,
              Array.from(li.querySelectorAll('li.referrer .url')).map(r => r.textContent),
              Array.from(li.querySelectorAll('li.referrer a')).map(a => a.getAttribute('href'))])""")
        by_url = {url: (refs, links) for url, refs, links in items}
        self.assertIn(self.origin + "/broken.html", by_url)
        refs, links = by_url[self.origin + "/broken.html"]
        # The page that links to it, found at "/" first.
        self.assertIn(refs, ([self.origin + "/"], [self.origin + "/index.html"]))
        host = "127.0.0.1_%d" % self.srv.port
        self.assertEqual(links, ["mapindex.html#/%s/index.html" % host,
                                 "./%s/index.html" % host])
        groups = self.evaluate("""Array.from(document.querySelectorAll(
            '#failures details.group > summary')).map(s => s.textContent)""")
        self.assertIn("500 bad URL (1)", groups)
        self.assertIn("404 bad URL (%d)" % sum(
            1 for url in by_url if not url.endswith("broken.html")), groups)

    def test_search_filters_as_typed(self):
        shown = self.evaluate("""new Promise(done => {
            const box = document.getElementById('search');
            box.value = 'MISSING';
            box.dispatchEvent(new Event('input'));
            requestAnimationFrame(() => requestAnimationFrame(() => done(
              Array.from(document.querySelectorAll('#results li > .url')).map(
                s => s.textContent))));
        })""")
        self.assertEqual(sorted(shown), [self.origin + "/img/missing.png",
                                         self.origin + "/missing.html"])
        cleared = self.evaluate("""new Promise(done => {
            const box = document.getElementById('search');
            box.value = '';
            box.dispatchEvent(new Event('input'));
            requestAnimationFrame(() => requestAnimationFrame(() => done(
              document.querySelectorAll('#results li').length)));
        })""")
        self.assertEqual(cleared, 0)

    def test_hostile_texts_stay_text(self):
        self.assertIsNone(self.evaluate("window.pwned === undefined ? null : window.pwned"))
        self.assertEqual(self.evaluate("document.querySelectorAll('img').length"), 0)
        self.assertEqual(self.evaluate("document.scripts.length"), 2)
        # The odd link is listed as a failure, its markup as text.
        failures = self.evaluate("document.getElementById('failures').textContent")
        self.assertIn("</script><script>window.pwned=2</script>.html", failures)
        title = self.evaluate("""new Promise(done => {
            const box = document.getElementById('search');
            box.value = 'start.html';
            box.dispatchEvent(new Event('input'));
            requestAnimationFrame(() => requestAnimationFrame(() => done(
              Array.from(document.querySelectorAll('#results li em')).map(e => e.textContent))));
        })""")
        self.assertEqual(len(title), 1)
        self.assertEqual(title[0], HOSTILE_TITLE)

    def test_charts_and_tree_are_drawn(self):
        bars = self.evaluate("document.querySelectorAll('#depths svg rect').length")
        self.assertGreaterEqual(bars, 2)
        types = self.evaluate("Array.from(document.querySelectorAll('#types svg text')).map(t => t.textContent)")
        self.assertIn("text/html", types)
        tree = self.evaluate("""(() => {
            const top = document.querySelector('#tree details.dir');
            top.open = true;
            return new Promise(done => setTimeout(() => done([
              top.querySelector('summary').textContent,
              Array.from(top.querySelectorAll(':scope > details.dir > summary')).map(s => s.textContent)]), 0));
        })()""")
        self.assertTrue(tree[0].startswith(self.origin + "/"), tree)
        # The largest and the slowest documents, greatest first.
        docs = report_json(self.env)["documents"]
        for table, key in (("largest", "size"), ("slowest", "milliseconds")):
            shown = self.evaluate("""Array.from(document.querySelectorAll(
                '#%s tr .url')).map(s => s.textContent)""" % table)
            values = sorted((d[key] for d in docs if d[key] > 0), reverse=True)
            self.assertEqual(len(shown), min(20, len(values)), table)
            by_url = {}
            for d in docs:
                by_url.setdefault(d["url"], []).append(d[key])
            self.assertEqual([max(by_url[u]) for u in shown][:1], values[:1], table)
        self.assertTrue(any(s.startswith("img/") for s in tree[1]), tree)


if __name__ == "__main__":
    unittest.main()
