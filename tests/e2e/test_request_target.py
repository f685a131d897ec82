"""A link never splits a request: links, redirections and referring URLs
with line ends, controls, spaces or bytes above 0x7E reach the server
percent-encoded, one request per connection and nothing after its end,
directly and through a proxy; the copies keep their usual local names."""

import collections
import os
import re
import unittest

from crawl_env import CrawlEnv
from scripted_server import ScriptedServer

# Links as a hostile page writes them, raw bytes inside quoted values.
INDEX = (b'<html><body>'
         b'<a href="a\r\nX-Injected: yes\r\nAuthorization: Basic eDp5.html">a</a>'
         b'<a href="c\r\n\r\nGET /smuggled HTTP/1.0\r\nX: y">c</a>'
         b'<a href="d\re\nf\x0bg\x1bh i.html">d</a>'
         b'<a href="b%0d%0aX-Enc: 1.html">b</a>'
         b'<a href="caf\xe9\x7f.html">e</a>'
         b'<a href="r.html">r</a>'
         b'</body></html>')

# Each link's target as it must go out (the path; through the proxy the
# absolute URL), and the page there.
A = "/a%0D%0AX-Injected:%20yes%0D%0AAuthorization:%20Basic%20eDp5.html"
C = "/c%0D%0A%0D%0AGET%20/smuggled%20HTTP/1.0%0D%0AX:%20y"
D = "/d%0De%0Af%0Bg%1Bh%20i.html"
B = "/b%0d%0aX-Enc:%201.html"
E = "/caf%E9%7F.html"
MOVED = "/l%0DX:%201%20%1B.html"
# The local names those get: every character a name may not hold is "_".
COPIES = sorted(["index.html",
                 "a__X-Injected__yes__Authorization__Basic_eDp5.html",
                 "c____GET_", "d_e_f_g_h_i.html", "b_0d_0aX-Enc__1.html",
                 "caf__.html", "r.html", "l_X__1__.html", "next.html"])
PAGE_D = b'<html><body><a href="next.html">next</a></body></html>'

HEADERS = ("Accept", "User-Agent", "Referer", "Host", "From")
REQUEST_LINE = re.compile(r"(?:GET|HEAD) (\S+) HTTP/1\.0\Z")

# One unattended run: its environment, exit status, terminal output, the
# raw bytes of every request, the prefix of request targets ("" direct, the
# site through the proxy), the Host value and the site's URL.
Run = collections.namedtuple(
    "Run", "env status output raw prefix host site")


def crawl(proxy):
    """One unattended run of the site, directly or through the proxy."""
    env = CrawlEnv()
    srv = ScriptedServer()
    srv.route("/", body=INDEX)
    for path in (A, C, B, E, MOVED, "/next.html"):
        srv.route(path, body=b"<html><body>x</body></html>")
    srv.route(D, body=PAGE_D)
    start = "http://site.test/" if proxy else srv.url("/")
    site = start.rstrip("/")
    # A bare CR, a space and an ESC inside a Location line.
    srv.route("/r.html", status=302,
              headers=[("Location", site + "/l\rX: 1 \x1b.html")])
    lines = ["User tester@example.org",
             "Interactive false",
             "LocalPath " + env.mirror,
             "Sleep 0",
             "RestrictDepth 0",
             "DNSLookup false"]
    if proxy:
        lines += ["ProxyHost 127.0.0.1", "ProxyPort %d" % srv.port]
    cfg = env.write_config("run.cfg", lines + ["add " + start])
    status, session = env.run_to_end(cfg, srv)
    # Every byte each connection carried: the head up to its empty line and
    # whatever came with it.
    raw = [head.encode("latin-1") + rest
           for head, rest in zip(srv.requests, srv.request_bodies)]
    host = "site.test" if proxy else "127.0.0.1:%d" % srv.port
    return Run(env, status, session.output, raw, site if proxy else "",
               host, site)


class RequestTargetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {}
        for proxy in (False, True):
            cls.runs[proxy] = crawl(proxy)

    @classmethod
    def tearDownClass(cls):
        for run in cls.runs.values():
            run.env.cleanup()

    def test_runs_end_normally(self):
        for proxy, run in self.runs.items():
            with self.subTest(proxy=proxy):
                self.assertEqual(run.status, 0, run.output[-2000:])

    def test_every_request_is_one_well_formed_head(self):
        for proxy, run in self.runs.items():
            with self.subTest(proxy=proxy):
                self.assertGreaterEqual(len(run.raw), 9)
                for request in run.raw:
                    self.check_head(request)

    def check_head(self, request):
        # Nothing after the empty line, no CR or LF but the line ends.
        self.assertTrue(request.endswith(b"\r\n\r\n"), request)
        lines = request[:-4].split(b"\r\n")
        for line in lines:
            self.assertNotIn(b"\r", line, request)
            self.assertNotIn(b"\n", line, request)
        text = [line.decode("latin-1") for line in lines]
        match = REQUEST_LINE.match(text[0])
        self.assertIsNotNone(match, request)
        self.assertTrue(all(0x20 < ord(ch) < 0x7f for ch in match.group(1)),
                        request)
        names = [line.split(":", 1)[0] for line in text[1:]]
        self.assertEqual([n for n in names if n not in HEADERS], [], request)
        self.assertEqual(len(names), len(set(names)), request)
        for line in text[1:]:
            self.assertTrue(all(0x20 <= ord(ch) < 0x7f for ch in line),
                            request)

    def test_odd_links_go_out_encoded(self):
        for proxy, run in self.runs.items():
            with self.subTest(proxy=proxy):
                heads = {}
                for request in run.raw:
                    text = request.decode("latin-1")
                    heads[text.split("\r\n", 1)[0]] = text
                line = "GET %s%%s HTTP/1.0" % run.prefix
                for path in (A, C, D, B, E, "/r.html", MOVED, "/next.html"):
                    self.assertIn(line % path, heads)
                self.assertEqual(
                    heads[line % A],
                    (line % A) + "\r\n"
                    "Accept: */*\r\n"
                    "User-Agent: Crawlmere/3.800 for RedHat Linux\r\n"
                    "Referer: %s/\r\n"
                    "Host: %s\r\n"
                    "From: tester@example.org\r\n\r\n" % (run.site, run.host))
                # The page behind an odd link refers with its encoded URL.
                self.assertIn("\r\nReferer: %s%s\r\n" % (run.site, D),
                              heads[line % "/next.html"])
                # Nobody asked for the smuggled document.
                self.assertFalse([h for h in heads if "/smuggled " in h])

    def test_copies_keep_their_usual_local_names(self):
        for proxy, run in self.runs.items():
            with self.subTest(proxy=proxy):
                top = os.path.join(run.env.mirror, run.host.replace(":", "_"))
                self.assertEqual(sorted(os.listdir(top)), COPIES)


if __name__ == "__main__":
    unittest.main()
