"""A page of one site whose style sheet, font, script and images live on
another server, as on a CDN: site.test and cdn.test, name-based virtual
hosts of nginx, looked up inside a loopback-only namespace. With
Requisites every file the page needs is stored under cdn.test's directory
and the page's copy points at the copies, so that it renders offline (a
headless Chromium opens it from disk, when installed); without it the run
is as it always was: the style sheet on the other server stays remote.
A requisite is not a page of the site: its own links to pages of its
server are not followed."""

import base64
import hashlib
import os
import shutil
import tempfile
import time
import unittest

import netns
from crawl_env import CrawlEnv
from nginx_server import NginxServer, find_nginx, write_site
from test_browser_offline import CHROMIUM, PNG, Browser

HOSTS = "127.0.0.1 localhost site.test cdn.test\n"
HERE = os.path.dirname(os.path.abspath(__file__))

PAGE = """<html><head>
<link rel="stylesheet" href="http://cdn.test:%(port)d/css/site.css" integrity="sha384-%(hash)s" crossorigin="anonymous">
<link rel="stylesheet" href="local.css">
<link rel="canonical" href="http://cdn.test:%(port)d/canonical.html">
<script src="http://cdn.test:%(port)d/js/app.js" crossorigin></script>
</head><body><h1>Hello</h1>
<img id="logo" src="http://cdn.test:%(port)d/img/logo.png">
</body></html>
"""

# The page's copy: each requisite's link points at its copy, without the
# integrity and crossorigin attributes that keep a browser from loading a
# copy from disk; the link to a page of the other server stays as it was.
PAGE_COPY = PAGE.replace(' integrity="sha384-%(hash)s" crossorigin="anonymous"', '') \
                .replace(' crossorigin>', '>') \
                .replace('"http://cdn.test:%(port)d/css/', '"../cdn.test_%(port)d/css/') \
                .replace('"http://cdn.test:%(port)d/js/', '"../cdn.test_%(port)d/js/') \
                .replace('"http://cdn.test:%(port)d/img/', '"../cdn.test_%(port)d/img/')

SHEET = """@import url("base.css");
@font-face { font-family: "Cdn"; src: url("../fonts/cdn.woff2") format("woff2"); }
body { background: url(../img/bg.png); font-family: "Cdn", serif; }
"""

EMBED = """<html><head>
<link rel="preload" as="fetch" href="http://cdn.test:%(port)d/widget.html">
</head><body>EMBED</body></html>
"""

WIDGET = """<html><body><a href="page.html">a page of cdn.test</a>
<img src="dot.png"></body></html>
"""


def page_args(port):
    # The style sheet's hash as a CDN page gives it (of the remote bytes).
    return {"port": port, "hash": base64.b64encode(hashlib.sha384(SHEET.encode()).digest()).decode()}


def set_up(self):
    if find_nginx() is None:
        self.skipTest("nginx is not installed")
    self.env = CrawlEnv()
    self.addCleanup(self.env.cleanup)
    sites = tempfile.mkdtemp(dir=self.env.root)
    site, cdn = os.path.join(sites, "site"), os.path.join(sites, "cdn")
    self.srv = NginxServer([("site.test", site, ""), ("cdn.test", cdn, "")])
    self.addCleanup(self.srv.close)
    port = self.srv.port
    write_site(site, {
        "index.html": PAGE % page_args(port),
        "embed.html": EMBED % {"port": port},
        "local.css": "p { color: rgb(4, 5, 6); }\n",
        "robots.txt": "User-agent: *\nDisallow:\n"})
    write_site(cdn, {
        "css/site.css": SHEET,
        "css/base.css": "h1 { color: rgb(1, 2, 3); }\n",
        "fonts/cdn.woff2": "wOF2 not a real font",
        "js/app.js": 'document.documentElement.dataset.app = "ran";\n',
        "widget.html": WIDGET,
        "page.html": "<html><body>CDN PAGE</body></html>\n",
        "canonical.html": "<html><body>CANONICAL</body></html>\n"})
    for name in ("img/logo.png", "img/bg.png", "dot.png"):
        os.makedirs(os.path.dirname(os.path.join(cdn, name)), exist_ok=True)
        with open(os.path.join(cdn, name), "wb") as f:
            f.write(PNG)


class RequisitesTest(unittest.TestCase):

    def crawl(self, extra, start="/"):
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 1",
            "ModernLinks true", "VirtualHosts true",
            *extra, "add http://site.test:%d%s" % (self.srv.port, start)])
        status, session = self.env.run_to_end(cfg, self.srv)
        self.assertEqual(status, 0, session.output[-2000:])
        return [line.split('"')[1] for line in self.srv.access_log()]

    def stored(self, server):
        top = os.path.join(self.env.mirror, "%s_%d" % (server, self.srv.port))
        names = set()
        for directory, _, files in os.walk(top):
            names |= {os.path.relpath(os.path.join(directory, f), top) for f in files}
        return names

    def copy(self, server, name):
        return self.env.read(self.env.mirror, "%s_%d" % (server, self.srv.port), name)

    @netns.in_namespace(HOSTS, HERE, set_up)
    def test_with_requisites_the_page_and_its_files_on_the_cdn_are_stored(self):
        requests = self.crawl(["Requisites true"])
        port = self.srv.port
        self.assertEqual(self.stored("cdn.test"), {
            "css/site.css", "css/base.css", "fonts/cdn.woff2", "img/bg.png",
            "img/logo.png", "js/app.js"})
        # The style sheet on the page's own server counts at the page's
        # depth, as its images do.
        self.assertEqual(self.stored("site.test"), {"index.html", "local.css"})
        self.assertEqual(self.copy("site.test", "index.html"), PAGE_COPY % page_args(port))
        # The sheet's references were already relative to it: every byte stays.
        self.assertEqual(self.copy("cdn.test", "css/site.css"), SHEET)
        # Each requisite asked for once; no robots.txt of the other server,
        # no page of it.
        for path in ("/css/site.css", "/css/base.css", "/fonts/cdn.woff2",
                     "/img/bg.png", "/img/logo.png", "/js/app.js", "/local.css"):
            self.assertEqual(requests.count("GET %s HTTP/1.0" % path), 1, requests)
        self.assertEqual(requests.count("GET /robots.txt HTTP/1.0"), 1, requests)
        self.assertNotIn("GET /canonical.html HTTP/1.0", requests)
        self.check_offline_rendering()

    @netns.in_namespace(HOSTS, HERE, set_up)
    def test_without_requisites_the_style_sheet_on_the_cdn_stays_remote(self):
        requests = self.crawl([])
        port = self.srv.port
        self.assertEqual(self.stored("cdn.test"), {"img/logo.png", "js/app.js"})
        self.assertEqual(self.stored("site.test"), {"index.html"})
        # A refused link is written as its URL: the page's own style sheet,
        # a hypertext link one step deeper than the depth limit, too.
        expected = PAGE.replace('"local.css"', '"http://site.test:%(port)d/local.css"') \
                       .replace('"http://cdn.test:%(port)d/js/', '"../cdn.test_%(port)d/js/') \
                       .replace('"http://cdn.test:%(port)d/img/', '"../cdn.test_%(port)d/img/')
        self.assertEqual(self.copy("site.test", "index.html"), expected % page_args(port))
        for path in ("/css/site.css", "/css/base.css", "/fonts/cdn.woff2", "/local.css"):
            self.assertNotIn("GET %s HTTP/1.0" % path, requests)

    @netns.in_namespace(HOSTS, HERE, set_up)
    def test_links_of_a_requisite_to_pages_of_its_server_are_not_followed(self):
        requests = self.crawl(["Requisites true", "RestrictDepth 0"], start="/embed.html")
        self.assertEqual(self.stored("cdn.test"), {"widget.html", "dot.png"})
        self.assertNotIn("GET /page.html HTTP/1.0", requests)
        self.assertIn('<a href="http://cdn.test:%d/page.html">' % self.srv.port,
                      self.copy("cdn.test", "widget.html"))

    def check_offline_rendering(self):
        """The copy, opened from disk in headless Chromium, loads every file
        from the disk, applies the style sheets and runs the script."""
        if CHROMIUM is None:
            return
        profile = tempfile.mkdtemp(prefix="crawlmere-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        try:
            browser = Browser(profile)
            browser.call("Browser.getVersion")
        except Exception:
            return  # chromium does not start here
        try:
            target = browser.call("Target.createTarget", {"url": "about:blank"})
            session = browser.call("Target.attachToTarget", {
                "targetId": target["targetId"], "flatten": True})["sessionId"]
            browser.call("Network.enable", session=session)
            browser.call("Page.enable", session=session)
            top = os.path.join(self.env.mirror, "site.test_%d" % self.srv.port)
            browser.call("Page.navigate", {"url": "file://" + top + "/index.html"},
                         session=session)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and not any(
                    e.get("method") == "Page.loadEventFired" for e in browser.events):
                browser.wait_events(0.2)
            found = browser.call("Runtime.evaluate", {
                "expression": "[getComputedStyle(document.querySelector('h1')).color,"
                              " document.documentElement.dataset.app || '',"
                              " document.getElementById('logo').naturalWidth,"
                              " getComputedStyle(document.body).backgroundImage].join('|')",
                "returnByValue": True}, session=session)["result"]["value"]
            browser.wait_events(0.5)
            events = list(browser.events)
        finally:
            browser.close()
        color, app, width, background = found.split("|")
        self.assertEqual((color, app, width), ("rgb(1, 2, 3)", "ran", "1"))
        self.assertIn("/cdn.test_%d/img/bg.png" % self.srv.port, background)
        urls = [e["params"]["request"]["url"] for e in events
                if e.get("method") == "Network.requestWillBeSent"]
        self.assertEqual([u for u in urls if not u.startswith("file://")], [])
        self.assertTrue(any(u.endswith("/cdn.test_%d/fonts/cdn.woff2" % self.srv.port)
                            for u in urls), urls)
        failed = [e["params"] for e in events if e.get("method") == "Network.loadingFailed"]
        self.assertEqual(failed, [])


if __name__ == "__main__":
    unittest.main()
