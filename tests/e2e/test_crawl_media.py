"""Whole unattended crawls of a site holding server-side image maps, GIF and
JPEG images and Shockwave Flash files: the map found behind the map
program's path, its targets crawled and rewritten in the saved map in the
format MapType asks for, the image descriptions and web-bug warnings in the
logs, and the Flash links crawled and rewritten (or kept, with ModifySWF
false) in a re-encoded copy, while a later Flash version is copied as it is.

Every file of the site is built here from its format, so the expected bytes
and texts follow from the format and the documented behaviour alone."""

import os
import shutil
import struct
import tempfile
import unittest

from crawl_env import CrawlEnv
from scripted_server import ScriptedServer

FAQ = "http://faq.test/web-bugs.html"
INVALID_MAP = ("<BR><B>Invalid map type.  Server probably returned wrong "
               "error code.</B>\n")
WEB_BUG = "<font color=RED>Warning: possible Web Bug.</font><br>\n"
EXPLANATION = (
    "A Web Bug is a graphic on a Web page that is designed to monitor who is "
    "reading the Web page.  Web Bugs are often invisible because they are "
    "typically only 1-by-1 pixels in size.  See <a href=\"%s\">%s</a> for "
    "more details.\n" % (FAQ, FAQ))
FLASH_VERSION_WARNING = (
    "Warning: Only Shockwave Flash versions 1, 2, and 3 are supported by "
    "Crawlmere.  This animation may not function properly if it accesses "
    "other URLs.<br>\n")


# ---- GIF and JPEG ---------------------------------------------------------

def gif(version, width, height, table_bits, has_table=True,
        interlaced=False, extension=False):
    """A GIF of one image; the interlace flag sits in its image descriptor,
    after the global colour table and an optional graphic control block."""
    packed = (0x80 if has_table else 0) | 0x70 | table_bits
    out = b"GIF" + version + struct.pack("<HHBBB", width, height, packed, 0, 0)
    if has_table:
        out += b"\x00" * (3 * 2 ** (table_bits + 1))
    if extension:
        out += b"\x21\xF9\x04\x01\x00\x00\x00\x00"
    out += b"\x2C" + struct.pack("<HHHH", 0, 0, width, height)
    out += bytes([0x40 if interlaced else 0])
    return out + b"\x02\x02\x44\x01\x00\x3B"


JFIF_102 = (b"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x02\x00\x00\x01\x00\x01"
            b"\x00\x00\xFF\xD9")


# ---- Shockwave Flash ------------------------------------------------------

def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def rect(xmin, xmax, ymin, ymax, nbits):
    bits = format(nbits, "05b")
    for v in (xmin, xmax, ymin, ymax):
        bits += format(v & ((1 << nbits) - 1), "0%db" % nbits)
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def tag(code, body, long_header=False):
    """A tag record: the short header unless the body needs the long one or
    the tag is asked to keep the long form it had."""
    if long_header or len(body) > 62:
        return u16(code << 6 | 63) + u32(len(body)) + body
    return u16(code << 6 | len(body)) + body


def get_url(url, target):
    data = url + b"\0" + target + b"\0"
    return b"\x83" + u16(len(data)) + data


GOTO_FRAME_0 = b"\x81" + u16(2) + u16(0)
STOP = b"\x07"
LONG_PAGE = "/flash/a-page-whose-name-is-long-enough-for-a-long-header.html"
# Its button body is 62 bytes as served, so the short header holds it; two
# more bytes of local name need the long one.
BUTTON_PAGE = "/flash/button-target-page-of-47-characters.html"


def flash_tags(urls, long_headers):
    """The tags of the version-3 animation with its three GetURL targets.
    long_headers names the tags that had a long header when first built."""
    first, sprite_url, button_url = urls
    do_action = tag(12, GOTO_FRAME_0 + get_url(first, b"_blank") + STOP
                    + b"\0", "do_action" in long_headers)
    button = tag(7, u16(1) + b"\x08" + u16(2) + u16(1) + b"\x00" + b"\x00"
                 + get_url(button_url, b"") + b"\0", "button" in long_headers)
    inner = tag(12, get_url(sprite_url, b"_top") + b"\0",
                "inner" in long_headers)
    sprite = tag(39, u16(3) + u16(1) + inner + tag(1, b"") + tag(0, b""),
                 "sprite" in long_headers)
    return [tag(9, b"\x10\x20\x30"), do_action, button, sprite,
            tag(1, b""), tag(0, b"")], {
                "do_action": len(do_action) > 2 + 62,
                "button": len(button) > 2 + 62,
                "inner": len(inner) > 2 + 62,
                "sprite": len(sprite) > 2 + 62}


def swf(version, tags, trailing=b""):
    """An uncompressed SWF; its length field counts the bytes that trail its
    End tag too."""
    body = (rect(0, 11000, 0, 8000, 15) + u16(12 << 8) + u16(1)
            + b"".join(tags) + trailing)
    return b"FWS" + bytes([version]) + u32(8 + len(body)) + body


class SwfReader:
    """Walks a saved SWF and checks that every length in it is consistent:
    tags end where their headers say, GetURL lengths cover their strings."""

    def __init__(self, data):
        self.data = data
        self.urls = []
        self.long_tags = []

    def parse(self):
        d = self.data
        assert d[:3] == b"FWS", d[:8]
        self.length = struct.unpack_from("<I", d, 4)[0]
        nbits = d[8] >> 3
        at = 8 + (5 + 4 * nbits + 7) // 8 + 4
        at = self.tags(at, len(d))
        return at

    def tags(self, at, end):
        while True:
            assert at + 2 <= end, "tag header past the end"
            head = struct.unpack_from("<H", self.data, at)[0]
            code, length = head >> 6, head & 63
            at += 2
            if length == 63:
                length = struct.unpack_from("<I", self.data, at)[0]
                at += 4
                self.long_tags.append(code)
            body_end = at + length
            assert body_end <= end, "tag %d runs past its end" % code
            if code == 12:
                self.actions(at, body_end)
            elif code == 7:
                self.button(at, body_end)
            elif code == 39:
                assert self.tags(at + 4, body_end) == body_end
            at = body_end
            if code == 0:
                return at

    def button(self, at, end):
        at += 2
        while self.data[at] != 0:
            at += 5
            assert self.data[at] == 0, "matrix with fields"
            at += 1
        self.actions(at + 1, end)

    def actions(self, at, end):
        while True:
            code = self.data[at]
            at += 1
            if code == 0:
                assert at == end, "action list shorter than its tag"
                return
            if code >= 0x80:
                length = struct.unpack_from("<H", self.data, at)[0]
                at += 2
                if code == 0x83:
                    url, target, rest = self.data[at:at + length].split(b"\0", 2)
                    assert rest == b"", "GetURL length does not cover its strings"
                    assert length == len(url) + len(target) + 2
                    self.urls.append(url.decode("latin-1"))
                at += length
            assert at <= end, "action past its tag"


# ---- the site ---------------------------------------------------------------

SITE_MAP = (
    "# regions of the navigation bar\n"
    "nav\n"
    "rect /m/rect.html 0,0 10,10\n"
    "circle /m/circle.html 10,20 13,24\n"
    "rect (20,20) (30,30) /m/cern.html\n"
    "circle (50,50) 7 /m/cerncircle.html\n"
    "default /m/default.html\n"
    "\n"
    "poly /m/poly.html 1,2 3,4 5,6\n")
BROKEN_MAP = ("rect /m/rect.html 0,0 5,5\n"
              "<H1>Server Error</H1>\n"
              "rect /m/never.html 1,1 2,2\n")
MAP_TARGETS = ("rect", "circle", "cern", "cerncircle", "default", "poly")

# The saved map, line by line, for each MapType; {h} is the local name of the
# server's directory. Blanks left by moved and deleted words stay.
SAVED_MAP = {
    "NCSA": [
        "# regions of the navigation bar",
        "nav",
        "rect {h}/m/rect.html 0,0 10,10",
        "circle {h}/m/circle.html 10,20 13,24",
        "rect  {h}/m/cern.html 20,20   30,30  ",
        "circle  {h}/m/cerncircle.html 50,50  50,57 ",
        "default {h}/m/default.html",
        "",
        "poly {h}/m/poly.html 1,2 3,4 5,6",
    ],
    "CERN": [
        "# regions of the navigation bar",
        "nav",
        "rect  (0,0) (10,10) {h}/m/rect.html",
        "circle  (10,20) 5 {h}/m/circle.html",
        "rect (20,20) (30,30) {h}/m/cern.html",
        "circle (50,50) 7 {h}/m/cerncircle.html",
        "default {h}/m/default.html",
        "",
        "poly  (1,2) (3,4) (5,6) {h}/m/poly.html",
    ],
}
SAVED_BROKEN = {"NCSA": "rect {h}/m/rect.html 0,0 5,5\n",
                "CERN": "rect  (0,0) (5,5) {h}/m/rect.html\n"}

INDEX = """<html><head><title>Media fixture</title></head><body>
<a href="/cgi-bin/imagemap/maps/site.map"><img src="img/nav.gif" ismap></a>
<a href="/cgi-bin/imagemap/maps/broken.map"><img src="img/nav.gif" ismap></a>
<a href="/cgi-bin/imagemap/maps/none.map"><img src="img/nav.gif" ismap></a>
<img src="img/bug1.gif"><img src="img/bug2.gif"><img src="img/zero.gif">
<img src="img/photo.jpg">
<a href="anim/v3.swf">An animation</a>
<a href="anim/v4.swf">A newer animation</a>
<a href="anim/v5.swf">The newest animation</a>
</body></html>
"""


def page(title):
    return "<html><head><title>%s</title></head><body>%s</body></html>\n" % (
        title, title)


class Site:
    """The fixture files, written into a fresh directory for one server."""

    def __init__(self, port):
        self.root = tempfile.mkdtemp(prefix="crawlmere-media-site-")
        base = "http://127.0.0.1:%d" % port
        self.flash_urls = [(base + LONG_PAGE).encode(), b"two.html",
                           BUTTON_PAGE.encode()]
        tags, self.long_headers = flash_tags(self.flash_urls, set())
        self.v3 = swf(3, tags, trailing=b"\x01\x02\x03\x04")
        self.v4 = swf(4, [tag(12, get_url(b"/flash/never4.html", b"") + b"\0"),
                          tag(0, b"")])
        self.v5 = swf(5, [tag(12, get_url(b"/flash/never5.html", b"") + b"\0"),
                          tag(0, b"")])
        files = {
            "index.html": INDEX.encode(),
            "maps/site.map": SITE_MAP.encode(),
            "maps/broken.map": BROKEN_MAP.encode(),
            "img/nav.gif": gif(b"89a", 40, 30, 7, interlaced=True,
                               extension=True),
            "img/bug1.gif": gif(b"89a", 1, 1, 0),
            "img/bug2.gif": gif(b"87a", 1, 1, 1, has_table=False),
            "img/zero.gif": gif(b"89a", 0, 10, 0),
            "img/photo.jpg": JFIF_102,
            "anim/v3.swf": self.v3,
            "anim/v4.swf": self.v4,
            "anim/v5.swf": self.v5,
            LONG_PAGE.lstrip("/"): page("long").encode(),
            "anim/two.html": page("two").encode(),
            BUTTON_PAGE.lstrip("/"): page("button").encode(),
        }
        for name in MAP_TARGETS + ("never",):
            files["m/%s.html" % name] = page(name).encode()
        for name in ("never4", "never5"):
            files["flash/%s.html" % name] = page(name).encode()
        self.files = files
        for name, data in files.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class MediaCrawl:
    """One crawl of the site with the given MapType and ModifySWF; the
    shared checks run against each."""

    MAP_TYPE = None
    MODIFY_SWF = None

    @classmethod
    def setUpClass(cls):
        cls.env = CrawlEnv()
        # The server must know its port before the site can name it.
        cls.srv = ScriptedServer(root=None)
        cls.site = Site(cls.srv.port)
        cls.srv.root = cls.site.root
        cls.host_dir = "127.0.0.1_%d" % cls.srv.port
        cls.h = "/" + cls.host_dir
        cls.start = cls.srv.url("/")
        cfg = cls.env.write_config("media.cfg", [
            "User tester@example.org",
            "Interactive false",
            "LocalPath " + cls.env.mirror,
            "Sleep 0",
            "RestrictDepth 0",
            "DNSLookup false",
            "MapType " + cls.MAP_TYPE,
            "ModifySWF " + cls.MODIFY_SWF,
            "WebBugFaqLink " + FAQ,
            "add " + cls.start,
        ])
        cls.status, session = cls.env.run_to_end(cfg, cls.srv)
        cls.output = session.text()
        cls.requests = cls.srv.request_lines()

    @classmethod
    def tearDownClass(cls):
        cls.env.cleanup()
        cls.site.cleanup()

    # ---- helpers ----
    def saved(self, name, mode="rb"):
        return self.env.read(self.env.mirror, self.host_dir, name, mode=mode)

    def logs(self):
        return {"local": self.env.read(self.env.mirror, "locindex.html"),
                "remote": self.env.read(self.env.mirror, "mapindex.html")}

    def entry(self, log, name):
        """A log entry, from its heading to the next entry's heading."""
        at = log.find('<a name="%s/%s"><b>' % (self.h, name))
        self.assertGreaterEqual(at, 0, "no entry for %s" % name)
        begin = log.rfind("<P>\n<LI>", 0, at)
        end = log.find("<P>\n<LI>", at)
        return log[begin:end if end >= 0 else len(log)]

    def gets(self):
        return [line.split(" ")[1] for line in self.requests
                if line.startswith("GET ")]

    def map_lines(self):
        return [line.format(h=self.h) for line in SAVED_MAP[self.MAP_TYPE]]

    # ---- the run ----
    def test_run_ends_normally(self):
        self.assertEqual(self.status, 0, self.output[-2000:])

    # ---- image maps ----
    def test_map_file_is_found_behind_the_program_path_and_retrieved(self):
        heads = [line.split(" ")[1] for line in self.requests
                 if line.startswith("HEAD ")]
        for probe in ("/imagemap/maps/site.map", "/maps/site.map",
                      "/imagemap/maps/broken.map", "/maps/broken.map",
                      "/imagemap/maps/none.map", "/maps/none.map",
                      "/none.map"):
            self.assertIn(probe, heads)
        gets = self.gets()
        self.assertIn("/maps/site.map", gets)
        self.assertIn("/maps/broken.map", gets)
        for never in ("/cgi-bin/imagemap/maps/site.map", "/maps/none.map",
                      "/m/never.html"):
            self.assertNotIn(never, gets)
        for name in MAP_TARGETS:
            self.assertIn("/m/%s.html" % name, gets)
            self.assertEqual(self.saved("m/%s.html" % name),
                             self.site.files["m/%s.html" % name])

    def test_saved_page_sends_map_anchors_to_the_local_map_program(self):
        home = self.saved("index.html", mode="r")
        for name in ("site", "broken"):
            self.assertIn('<a href="/cgi-bin/imagemap\\%s/maps/%s.map">'
                          % (self.h, name), home)
        # A map that no probe found keeps its address.
        self.assertIn('<a href="%scgi-bin/imagemap/maps/none.map">'
                      % self.start, home)

    def test_saved_map_has_local_targets_in_the_chosen_format(self):
        self.assertEqual(self.saved("maps/site.map", mode="r"),
                         "".join(line + "\n" for line in self.map_lines()))

    def test_map_regions_are_logged_and_shown(self):
        regions = [l for l in self.map_lines()
                   if l and not l.startswith("#") and " " in l.strip()]
        self.assertEqual(len(regions), 6)
        entry = self.entry(self.logs()["local"], "maps/site.map")
        self.assertEqual([l[5:-6] for l in entry.split("\n")
                          if l.startswith("<PRE>")], regions)
        self.assertNotIn("<PRE>", self.entry(self.logs()["remote"],
                                             "maps/site.map"))
        for region in regions:
            self.assertIn("    Map Link: %s\n" % region,
                          self.output.replace("\r", ""))

    def test_html_page_as_map_stops_it(self):
        self.assertEqual(self.saved("maps/broken.map", mode="r"),
                         SAVED_BROKEN[self.MAP_TYPE].format(h=self.h))
        for log in self.logs().values():
            self.assertIn(INVALID_MAP, self.entry(log, "maps/broken.map"))
            self.assertEqual(log.count(INVALID_MAP), 1)

    def test_unknown_map_is_reported(self):
        url = "%scgi-bin/imagemap/maps/none.map" % self.start
        for log in self.logs().values():
            self.assertIn('Unknown Map Type: <a href="%s">%s</a>\n'
                          % (url, url), log)

    # ---- GIF and JPEG ----
    def test_images_are_described_and_copied(self):
        described = {
            "img/nav.gif": ["Image type: GIF89a, 40x30 interlaced, "
                            "256 colors<br>\n"],
            "img/bug1.gif": ["Image type: GIF89a, 1x1, 2 colors<br>\n",
                             WEB_BUG],
            "img/bug2.gif": ["Image type: GIF87a, 1x1, 4 colors<br>\n",
                             WEB_BUG],
            "img/zero.gif": ["<font color=RED>Invalid GIF (bad size)</font>"
                             "<br>\nImage type: GIF89a, 0x10, 2 colors<br>\n"],
            "img/photo.jpg": ["Image type: JPEG version 1.02<br>\n"],
        }
        for which, log in self.logs().items():
            for name, lines in described.items():
                entry = self.entry(log, name)
                for line in lines:
                    self.assertIn(line, entry, (which, name))
            self.assertEqual(log.count(WEB_BUG), 2, which)
            self.assertEqual(log.count(EXPLANATION), 1, which)
            self.assertIn(EXPLANATION, self.entry(log, "img/bug1.gif"))
        for name in described:
            self.assertEqual(self.saved(name), self.site.files[name])

    # ---- Shockwave Flash ----
    def expected_flash_urls(self):
        if self.MODIFY_SWF == "true":
            return [".." + LONG_PAGE, "two.html", ".." + BUTTON_PAGE]
        return [u.decode() for u in self.site.flash_urls]

    def test_flash_links_are_crawled(self):
        gets = self.gets()
        for path in (LONG_PAGE, "/anim/two.html", BUTTON_PAGE):
            self.assertIn(path, gets)
        self.assertEqual(self.saved(BUTTON_PAGE.lstrip("/")),
                         self.site.files[BUTTON_PAGE.lstrip("/")])
        for url in self.expected_flash_urls()[1:]:
            self.assertIn("    Link:     %s\n" % url,
                          self.output.replace("\r", ""))

    def test_flash_copy_is_reencoded_with_its_links(self):
        urls = self.expected_flash_urls()
        saved = self.saved("anim/v3.swf")
        tags, _ = flash_tags([u.encode() for u in urls],
                             {k for k, v in self.site.long_headers.items() if v})
        self.assertEqual(saved, swf(3, tags) + b"\xff")
        reader = SwfReader(saved)
        end = reader.parse()
        self.assertEqual(reader.length, end)
        self.assertEqual(saved[end:], b"\xff")
        # Actions are read in file order: DoAction, button, then sprite.
        self.assertEqual(reader.urls, [urls[0], urls[2], urls[1]])
        self.assertFalse(self.site.long_headers["button"])
        self.assertTrue(self.site.long_headers["do_action"])
        # The DoAction keeps its long header; the button needs one only
        # when its link has grown.
        self.assertEqual(reader.long_tags,
                         [12, 7] if self.MODIFY_SWF == "true" else [12])

    def test_flash_files_are_logged(self):
        for which, log in self.logs().items():
            v3 = self.entry(log, "anim/v3.swf")
            self.assertIn("File type: Shockwave Flash version 3.0<br>\n", v3)
            self.assertIn("<br>Omitting 4 extra bytes\n", v3)
            self.assertIn("File type: Shockwave Flash version 4.0<br>\n",
                          self.entry(log, "anim/v4.swf"))
            self.assertIn("File type: Shockwave Flash version 5.0<br>\n",
                          self.entry(log, "anim/v5.swf"))
            self.assertEqual(log.count(FLASH_VERSION_WARNING), 1, which)

    def test_later_flash_versions_are_copied_as_they_are(self):
        self.assertEqual(self.saved("anim/v4.swf"), self.site.v4)
        self.assertEqual(self.saved("anim/v5.swf"), self.site.v5)
        gets = self.gets()
        self.assertNotIn("/flash/never4.html", gets)
        self.assertNotIn("/flash/never5.html", gets)


class NcsaMapsRewrittenFlash(MediaCrawl, unittest.TestCase):
    MAP_TYPE = "NCSA"
    MODIFY_SWF = "true"


class CernMapsKeptFlashLinks(MediaCrawl, unittest.TestCase):
    MAP_TYPE = "CERN"
    MODIFY_SWF = "false"


if __name__ == "__main__":
    unittest.main()
