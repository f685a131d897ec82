"""Whole crawls of the fixture site under tests/data/sites/modern, whose
pages use style sheets (files, <style> elements, style attributes, nested
and cyclic imports), srcset lists, an SVG object, a video poster, a meta
refresh and data: URLs, and link to documents that fail. Run once with
ModernLinks and ExpandFailedLinks on, once with both off."""

import os
import unittest

from crawl_env import CrawlEnv
from scripted_server import ScriptedServer

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                    "..", "data", "sites", "modern")


def crawl(settings, routes=None, start="/"):
    env = CrawlEnv()
    srv = ScriptedServer(root=os.path.abspath(SITE))
    srv.route("/broken.html", status=500, body=b"oops")
    for path, answer in (routes or {}).items():
        srv.route(path, **answer)
    cfg = env.write_config("site.cfg", [
        "User tester@example.org",
        "Interactive false",
        "LocalPath " + env.mirror,
        "Sleep 0",
        "RestrictDepth 0",
        "DNSLookup false",
    ] + settings + ["add " + srv.url(start)])
    status, session = env.run_to_end(cfg, srv)
    host_dir = "127.0.0.1_%d" % srv.port
    top = os.path.join(env.mirror, host_dir)
    stored = set()
    for dirpath, _, files in os.walk(top):
        for f in files:
            stored.add(os.path.relpath(os.path.join(dirpath, f), top))
    return env, srv, status, session, top, stored


def source(*parts):
    with open(os.path.join(SITE, *parts), "rb") as f:
        return f.read()


IMAGES = {"img/%s.png" % n for n in (
    "a", "a2x", "wide", "narrow", "body", "div", "poster", "h1", "p", "li",
    "em", "abs")}


class ModernLinksOnTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        (cls.env, cls.srv, cls.status, cls.session, cls.top,
         cls.stored) = crawl(["ModernLinks true", "ExpandFailedLinks true"])
        cls.origin = cls.srv.url("/").rstrip("/")

    @classmethod
    def tearDownClass(cls):
        cls.env.cleanup()

    def copy(self, name):
        with open(os.path.join(self.top, name), "rb") as f:
            return f.read()

    def test_run_ends_normally(self):
        self.assertEqual(self.status, 0, self.session.output[-2000:])

    def test_every_subresource_is_stored(self):
        self.assertEqual(self.stored, {
            "index.html", "next.html", "fig/figure.svg",
            # The query's style sheet keeps its type in its name (its "="
            # is no character of a local name).
            "css/main.css_v_2.css", "css/inline.css",
            "css/deep/level1.css", "css/deep/level2.css"} | IMAGES)

    def test_page_links_are_local_and_failed_ones_absolute(self):
        o = self.origin.encode()
        expected = source("index.html")
        expected = expected.replace(b'href="css/main.css?v=2"',
                                    b'href="css/main.css_v_2.css"')
        for name in (b"missing.html", b"broken.html", b"img/missing.png"):
            expected = expected.replace(b'"' + name + b'"',
                                        b'"' + o + b"/" + name + b'"')
        self.assertEqual(self.copy("index.html"), expected)

    def test_style_sheets_keep_every_other_byte(self):
        self.assertEqual(self.copy("css/main.css_v_2.css"),
                         source("css", "main.css").replace(
                             b"url(/img/abs.png)", b"url(../img/abs.png)"))
        for name in ("css/inline.css", "css/deep/level1.css",
                     "css/deep/level2.css"):
            self.assertEqual(self.copy(name), source(*name.split("/")), name)

    def test_copies_of_other_files_are_exact(self):
        for name in IMAGES | {"fig/figure.svg", "next.html"}:
            self.assertEqual(self.copy(name), source(*name.split("/")), name)

    def test_each_file_fetched_once_and_data_urls_never(self):
        lines = self.srv.request_lines()
        gets = [l.split()[1] for l in lines if l.startswith("GET ")]
        self.assertEqual(len(gets), len(set(gets)), gets)
        self.assertFalse([g for g in gets if "data:" in g or "none.png" in g])
        log = self.env.read(self.env.mirror, "locindex.html")
        self.assertNotIn("data:", log)

    def test_summary_counts_the_expanded_links(self):
        log = self.env.read(self.env.mirror, "locindex.html")
        self.assertIn("<BR>Total links expanded: 3\n", log)
        self.assertIn(b"Total links expanded: 3", self.session.output)


class DeepImportsTest(unittest.TestCase):
    """A chain of 40 style sheets, each importing the next and the first
    (a cycle at every level), each naming an image."""
    LEVELS = 40

    @classmethod
    def setUpClass(cls):
        routes = {"/deep.html": dict(
            body=b'<link rel="stylesheet" href="s/0.css?v=1">')}
        for i in range(cls.LEVELS + 1):
            sheet = '@import "../s/0.css?v=1";\n.c%d { background: url(i%d.png) }\n' % (i, i)
            if i < cls.LEVELS:
                sheet = '@import url(%d.css);\n' % (i + 1) + sheet
            name = "/s/%d.css" % i + ("?v=1" if i == 0 else "")
            routes[name] = dict(body=sheet.encode(), content_type="text/css")
            routes["/s/i%d.png" % i] = dict(body=b"png", content_type="image/png")
        (cls.env, cls.srv, cls.status, cls.session, cls.top,
         cls.stored) = crawl(["ModernLinks true"], routes, "/deep.html")

    @classmethod
    def tearDownClass(cls):
        cls.env.cleanup()

    def test_every_level_is_stored_once(self):
        self.assertEqual(self.status, 0, self.session.output[-2000:])
        expected = {"deep.html", "s/0.css_v_1.css"}
        expected |= {"s/%d.css" % i for i in range(1, self.LEVELS + 1)}
        expected |= {"s/i%d.png" % i for i in range(self.LEVELS + 1)}
        self.assertEqual(self.stored, expected)
        gets = [l.split()[1] for l in self.srv.request_lines()
                if l.startswith("GET ")]
        self.assertEqual(len(gets), len(set(gets)))

    def test_every_import_points_to_its_copy(self):
        with open(os.path.join(self.top, "s", "7.css"), "rb") as f:
            self.assertEqual(
                f.read(), b'@import url(8.css);\n@import "0.css_v_1.css";\n'
                          b".c7 { background: url(i7.png) }\n")


class ModernLinksOffTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        (cls.env, cls.srv, cls.status, cls.session, cls.top,
         cls.stored) = crawl([])

    @classmethod
    def tearDownClass(cls):
        cls.env.cleanup()

    def test_only_the_links_of_the_tag_table_are_followed(self):
        self.assertEqual(self.status, 0, self.session.output[-2000:])
        # Without a known extension the image's path is probed as a
        # directory, which this server answers for a file.
        self.assertEqual(self.stored, {
            "index.html", "css/main.css_v_2", "img/a.png/index.html"})

    def test_copies_are_as_before(self):
        expected = source("index.html").replace(
            b'href="css/main.css?v=2"', b'href="css/main.css_v_2"').replace(
            b'src="img/a.png"', b'src="img/a.png/index.html"')
        with open(os.path.join(self.top, "index.html"), "rb") as f:
            self.assertEqual(f.read(), expected)
        with open(os.path.join(self.top, "css/main.css_v_2"), "rb") as f:
            self.assertEqual(f.read(), source("css", "main.css"))
        log = self.env.read(self.env.mirror, "locindex.html")
        self.assertNotIn("links expanded", log)


if __name__ == "__main__":
    unittest.main()
