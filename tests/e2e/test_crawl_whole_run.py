"""One whole unattended crawl of the fixture site, checked byte for byte:
the mirror tree, every saved page, both HTML logs with their execution
summary, the update file, the server file, the records that reach the status
program, and the requests the server saw. Only the clock texts (start time,
elapsed time, download seconds, Last-Modified dates) and the port vary from
run to run.

The site holds pages in subdirectories, directory links with and without
their slash, ../ and ./ links, a fragment, an image, an anchor around an
ISMAP image, a redirection, a missing page, a protected page, a link to
another host, a mail link, a comment, a form, a script and a page with a
base URL.
"""

import os
import re
import unittest

from crawl_env import CrawlEnv
from scripted_server import ScriptedServer

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                    "..", "data", "sites", "basic")

# Documents in the order the crawl takes them: the start page, then at
# depth 1 the image before the map, then the depth-2 pages in the order
# their links were found (the map's target page last).
RETRIEVED = ["/", "/images/logo.gif", "/maps/site.map", "/sub/page1.html",
             "/sub/", "/dir2", "/moved.html", "/based.html", "/missing.html",
             "/secret/private.html", "/sub/page2.html"]


def site_text(*parts):
    with open(os.path.join(SITE, *parts), encoding="latin-1") as f:
        return f.read()


class WholeRunTest(unittest.TestCase):
    # Settings a variant of the run adds to the configuration.
    EXTRA_CONFIG = []

    @classmethod
    def setUpClass(cls):
        cls.env = env = CrawlEnv()
        cls.srv = srv = ScriptedServer(root=SITE)
        srv.route("/moved.html", status=302,
                  headers={"Location": srv.url("/sub/page2.html")})
        srv.route("/secret/private.html", status=401,
                  headers={"WWW-Authenticate": 'Basic realm="fixture"'})
        cls.based_body = (
            '<html><head><base href="%s"><title>Based</title></head>'
            '<body><a href="page2.html">relative to the base</a></body>'
            '</html>' % srv.url("/sub/"))
        srv.route("/based.html", body=cls.based_body)
        cls.S = "http://127.0.0.1:%d" % srv.port
        cls.H = "127.0.0.1_%d" % srv.port
        cls.M = env.mirror
        cls.servers = os.path.join(env.root, "servers.txt")
        cls.pipe_file = os.path.join(env.root, "pipe.txt")
        cls.pipe_script = os.path.join(env.root, "status.sh")
        with open(cls.pipe_script, "w") as f:
            f.write("#!/bin/sh\ncat >> '%s'\n" % cls.pipe_file)
        os.chmod(cls.pipe_script, 0o755)
        cfg = env.write_config("site.cfg", [
            "User tester@example.org",
            "Interactive false",
            "LocalPath " + cls.M,
            "RemoteMapping true",
            "Update-File true",
            "Server-File " + cls.servers,
            "Sleep 0",
            "RestrictDepth 0",
            "DNSLookup false",
            "Command_pipe " + cls.pipe_script,
            "add " + srv.url("/"),
        ] + cls.EXTRA_CONFIG)
        cls.status, cls.output = cls.run_crawl(env, cfg, srv)
        cls.requests = srv.request_lines()

    @classmethod
    def run_crawl(cls, env, cfg, srv):
        """The run under a terminal; returns its status and output."""
        status, session = env.run_to_end(cfg, srv)
        return status, session.output

    @classmethod
    def tearDownClass(cls):
        cls.env.cleanup()

    # -- helpers ---------------------------------------------------------
    def fill(self, text):
        return (text.replace("{S}", self.S).replace("{H}", self.H)
                .replace("{M}", self.M).replace("{P}", self.pipe_script))

    def response_size(self, path, method="GET"):
        """Bytes the server sends for a request of path, head and body."""
        for route in self.srv._routes:
            if route.path == path:
                head, body = route.response_bytes()
                return len(head) + len(body)
        head, body = self.srv._file_response(path, method)
        return len(head) + len(body)

    def stored(self, *parts, mode="r"):
        return self.env.read(self.M, self.H, *parts, mode=mode)

    # -- the run ---------------------------------------------------------
    def test_run_ends_normally(self):
        self.assertEqual(self.status, 0, self.output[-2000:])

    def test_requests_in_crawl_order(self):
        # The directory named without its slash and the map program's path
        # are probed with HEAD while their links are admitted.
        expected = (["GET / HTTP/1.0", "HEAD /dir2/ HTTP/1.0",
                     "HEAD /maps/site.map HTTP/1.0"] +
                    ["GET %s HTTP/1.0" % p for p in RETRIEVED[1:]])
        self.assertEqual(self.requests, expected)

    def test_mirror_tree(self):
        top = os.path.join(self.M, self.H)
        found = set()
        for dirpath, _, files in os.walk(self.M):
            for name in files:
                found.add(os.path.relpath(os.path.join(dirpath, name), self.M))
        self.assertEqual(found, {
            "locindex.html", "mapindex.html", "update.cfg"} | {
            os.path.join(self.H, p) for p in (
                "index.html", "images/logo.gif", "maps/site.map",
                "sub/page1.html", "sub/index.html", "sub/page2.html",
                "dir2/index.html", "moved.html", "based.html")})
        self.assertTrue(os.path.isdir(top))

    # -- saved pages -----------------------------------------------------
    def test_home_page_is_rewritten_attribute_by_attribute(self):
        expected = site_text("index.html")
        for old, new in [
                ('href="sub/"', 'href="sub/index.html"'),
                ('href="dir2"', 'href="dir2/index.html"'),
                # The anchor around the ISMAP image points at the map
                # program with the stored map file's name.
                ('href="imagemap/maps/site.map"',
                 'href="/cgi-bin/imagemap\\/{H}/maps/site.map"'),
                # The form posts to the server the page came from.
                ('action="search.html"', 'action="{S}/search.html"')]:
            self.assertIn(old, expected)
            expected = expected.replace(old, self.fill(new))
        self.assertEqual(self.stored("index.html"), expected)

    def test_other_pages_are_saved_with_local_links(self):
        # Links that already were relative local names stay as they were;
        # "./page1.html" becomes "page1.html".
        self.assertEqual(self.stored("sub", "page1.html"),
                         site_text("sub", "page1.html"))
        self.assertEqual(self.stored("sub", "index.html"),
                         site_text("sub", "index.html").replace(
                             'href="../dir2/"', 'href="../dir2/index.html"'))
        self.assertEqual(self.stored("sub", "page2.html"),
                         site_text("sub", "page2.html").replace(
                             'href="./page1.html"', 'href="page1.html"'))
        self.assertEqual(self.stored("dir2", "index.html"),
                         site_text("dir2", "index.html"))
        # The base tag loses its href; the link it served is made local.
        self.assertEqual(self.stored("based.html"), self.based_body.replace(
            '<base href="%s/sub/">' % self.S, "<base >").replace(
            'href="page2.html"', 'href="sub/page2.html"'))
        # A followed redirection stores its own (empty) answer.
        self.assertEqual(self.stored("moved.html"), "")
        self.assertEqual(self.stored("maps", "site.map"), self.fill(
            "rect /{H}/sub/page2.html 0,0 10,10\n"
            "default /{H}/index.html\n"))
        with open(os.path.join(SITE, "images", "logo.gif"), "rb") as f:
            self.assertEqual(self.stored("images", "logo.gif", mode="rb"),
                             f.read())

    def test_saved_files_keep_the_server_times(self):
        for local, source in [("index.html", "index.html"),
                              ("sub/page1.html", "sub/page1.html"),
                              ("images/logo.gif", "images/logo.gif")]:
            self.assertEqual(
                int(os.path.getmtime(os.path.join(self.M, self.H, local))),
                int(os.path.getmtime(os.path.join(SITE, source))), local)

    # -- logs ------------------------------------------------------------
    def log_head(self, which):
        title, h2 = (("Local", "Downloads from") if which == "local"
                     else ("Remote", "Remote site(s) mapping from"))
        return ("<html>\n<head>\n<title>Crawlmere/3.800 %s Logfile</title>\n"
                "</head>\n<body bgcolor=#FFFFFF>\n<H1>Crawlmere/3.800</H1>\n"
                "<H2>%s TIME</H2>\n"
                "<!-- Crawlmere/3.800 for RedHat Linux -->\n"
                "<B>Started by tester@example.org</B>\n"
                "<BR>Unretrieved links are expanded.\n"
                "<hr>\n<P>Executing the following applications:<ul>\n"
                "<li>For status information: <pre>{P}</pre>\n</ul>\n"
                "<hr>\n<ul>\n" % (title, h2))

    def summary(self):
        # Every exchange counts its length, the HEAD probes of admission
        # included.
        total = (sum(self.response_size(p) for p in RETRIEVED) +
                 self.response_size("/dir2/", "HEAD") +
                 self.response_size("/maps/site.map", "HEAD"))
        self.assertGreaterEqual(total, 1024)
        self.assertLess(total, 1048576)
        return ("</ul>\n\n<hr>\n<H3>Execution summary</H3>\n"
                "Total servers encountered: 2\n"
                "<BR>Total invalid servers: 0 (0.0%%)\n"
                "<BR>Total URLs found: 25\n"
                "<BR>Total URLs failed: 2\n"
                "<BR>Total files retrieved: 9\n"
                "<BR>Total files unchanged: 0\n"
                "<BR>Total file errors: 0\n"
                "<BR>Total bytes retrieved: %d (%.2fK)\n"
                "<BR>Total elapsed time: ELAPSED\n"
                "</body>\n</html>\n" % (total, total / 1024.0))

    @staticmethod
    def normalised(log):
        log = re.sub(r"<H2>(Downloads from|Remote site\(s\) mapping from) "
                     r"\d\d:\d\d:\d\d on [A-Za-z]+, \d\d [A-Za-z]+ \d{4}</H2>",
                     r"<H2>\1 TIME</H2>", log)
        return re.sub(r"Total elapsed time: \d\d+:\d\d:\d\d",
                      "Total elapsed time: ELAPSED", log)

    def entry(self, local, remote, name, depth, by=None, directory=False):
        """The heading of a document's entry in the local (remote False) or
        remote log, up to its opened item list."""
        if remote is None:
            text = ('<P>\n<LI><a href="{H}%s">&lt;Go&gt;</a> '
                    '<a name="/{H}%s"><b>%s</b></a>\n' % (name, name, local))
        else:
            text = ('<P>\n<LI><a href="%s">&lt;Go&gt;</a> '
                    '<a name="/{H}%s"><b>%s</b></a>\n' % (remote, name, remote))
        if directory:
            text += ('<a name="/{H}%s"> </a><BR><I>Directory Reference</I>\n'
                     % name[:-len("/index.html")])
        text += " <br>First found at depth %d" % depth
        if by is not None:
            referer_name, referer_url = by
            shown = referer_url if remote is not None else "/{H}" + referer_name
            text += ' by <a href="#/{H}%s"><b>%s</b></a>' % (referer_name, shown)
        return text + "\n<ol>\n"

    def expected_log(self, remote):
        S = "{S}"

        def link(label, name, local_text, url):
            shown = url if remote else local_text
            return '  <li>%s<a href="#/{H}%s"><b>%s</b></a>\n' % (label, name, shown)

        def head(name, url, depth, by=None, directory=False, local=None):
            return self.entry(local if local is not None else "/{H}" + name,
                              url if remote else None, name, depth, by,
                              directory)
        home = ("/index.html", S + "/")
        site_map = ("/maps/site.map", S + "/maps/site.map")
        gif_lines = ("Image type: GIF89a, 1x1, 2 colors<br>\n"
                     "<font color=RED>Warning: possible Web Bug.</font><br>\n"
                     "A Web Bug is a graphic on a Web page that is designed to "
                     "monitor who is reading the Web page.  Web Bugs are often "
                     "invisible because they are typically only 1-by-1 pixels "
                     "in size.  See <a href=\"https://en.wikipedia.org/wiki/"
                     "Web_beacon\">https://en.wikipedia.org/wiki/Web_beacon</a>"
                     " for more details.\n")
        body = (
            # The starting URL, admitted before the crawl.
            '  <li><font color=red>Adding:</font> <a href="#/{H}/index.html">'
            "<b>%s</b></a>\n" % (S + "/" if remote else "{M}/{H}/index.html") +
            head("/index.html", S + "/", 1, directory=True) +
            "<li>Title: <b>Fixture home</b>\n" +
            link("Link: ", "/sub/page1.html", "sub/page1.html",
                 S + "/sub/page1.html") +
            link("Link: ", "/sub/index.html", "sub/index.html", S + "/sub/") +
            link("Link: ", "/dir2/index.html", "dir2/index.html", S + "/dir2") +
            link("Image: ", "/images/logo.gif", "images/logo.gif",
                 S + "/images/logo.gif") +
            link("Link: ", "/maps/site.map", "maps/site.map",
                 S + "/imagemap/maps/site.map") +
            link("Image: ", "/images/logo.gif", "images/logo.gif",
                 S + "/images/logo.gif") +
            link("Link: ", "/moved.html", "moved.html", S + "/moved.html") +
            link("Link: ", "/based.html", "based.html", S + "/based.html") +
            link("Link: ", "/missing.html", "missing.html",
                 S + "/missing.html") +
            link("Link: ", "/secret/private.html", "secret/private.html",
                 S + "/secret/private.html") +
            '  <li>Link: <a href="http://127.0.0.2/elsewhere.html">'
            "http://127.0.0.2/elsewhere.html</a>\n"
            '  <li>Service: <a href="mailto:webmaster@example.org">'
            "mailto:webmaster@example.org</a>\n"
            "  <li>Inline script: Language is unknown (probably JavaScript)\n"
            "</ol>\n" +
            head("/images/logo.gif", S + "/images/logo.gif", 1, by=home) +
            gif_lines + "</ol>\n" +
            # The map's local heading names the URL as it was found.
            head("/maps/site.map", S + "/maps/site.map", 1, by=home,
                 local=S + "/imagemap/maps/site.map") +
            link("Link: ", "/sub/page2.html", "/{H}/sub/page2.html",
                 S + "/sub/page2.html") +
            ("" if remote else
             "<PRE>rect /{H}/sub/page2.html 0,0 10,10</PRE>\n") +
            link("Link: ", "/index.html", "/{H}/index.html",
                 S + "/index.html") +
            ("" if remote else "<PRE>default /{H}/index.html</PRE>\n") +
            "</ol>\n" +
            head("/sub/page1.html", S + "/sub/page1.html", 2, by=home) +
            "<li>Title: <b>Page one</b>\n" +
            link("Link: ", "/index.html", "../index.html", S + "/index.html") +
            link("Link: ", "/sub/page2.html", "page2.html",
                 S + "/sub/page2.html") +
            link("Link: ", "/images/logo.gif", "../images/logo.gif",
                 S + "/images/logo.gif") +
            "</ol>\n" +
            head("/sub/index.html", S + "/sub/", 2, by=home, directory=True) +
            "<li>Title: <b>Sub index</b>\n" +
            link("Link: ", "/dir2/index.html", "../dir2/index.html",
                 S + "/dir2/") +
            link("Link: ", "/sub/page2.html", "page2.html",
                 S + "/sub/page2.html") +
            "</ol>\n" +
            head("/dir2/index.html", S + "/dir2", 2, by=home, directory=True) +
            "<li>Title: <b>Dir two</b>\n</ol>\n" +
            head("/moved.html", S + "/moved.html", 2, by=home) +
            link("Link: ", "/sub/page2.html", "sub/page2.html",
                 S + "/sub/page2.html") +
            "<BR><font color=RED>Document moved to:</font> "
            '<a href="%s/sub/page2.html">%s/sub/page2.html</a><BR>\n' % (S, S) +
            "</ol>\n" +
            head("/based.html", S + "/based.html", 2, by=home) +
            "  <br>BASE URL is %s/sub/<br>" % S +
            "<li>Title: <b>Based</b>\n" +
            link("Link: ", "/sub/page2.html", "sub/page2.html",
                 S + "/sub/page2.html") +
            "</ol>\n" +
            head("/missing.html", S + "/missing.html", 2, by=home) +
            "<font color=RED>Bad URL</font>\n</ol>\n" +
            head("/secret/private.html", S + "/secret/private.html", 2,
                 by=home) +
            "<br><font color=red>Authentication failed.  "
            "Document not retrieved.</font>\n</ol>\n" +
            # First found through the map, which the crawl read first.
            head("/sub/page2.html", S + "/sub/page2.html", 2, by=site_map) +
            "<li>Title: <b>Page two</b>\n" +
            link("Link: ", "/sub/page1.html", "page1.html",
                 S + "/sub/page1.html") +
            "</ol>\n")
        return self.fill(self.log_head("remote" if remote else "local") +
                         body + self.summary())

    def test_local_log(self):
        self.assertEqual(self.normalised(self.env.read(self.M, "locindex.html")),
                         self.expected_log(remote=False))

    def test_remote_log(self):
        self.assertEqual(self.normalised(self.env.read(self.M, "mapindex.html")),
                         self.expected_log(remote=True))

    # -- report files ----------------------------------------------------
    def test_update_file(self):
        expected = ("# File configurations\nFileCaseFormat none\n"
                    "FATFormat FALSE\n#\n"
                    # The host directory is a new name mapping.
                    "mapfile 127.0.0.1:%d {H}\n" % self.srv.port)
        kinds = {"/images/logo.gif": (1, "image"), "/maps/site.map": (1, "map"),
                 "/": (1, "html")}
        for path in RETRIEVED:
            if path == "/missing.html":
                continue  # a bad URL is not retrieved
            depth, word = kinds.get(path, (2, "html"))
            expected += "update %d %s {S}%s\n" % (depth, word, path)
        self.assertEqual(self.env.read(self.M, "update.cfg"),
                         self.fill(expected))

    def test_server_file(self):
        # The fixture server sends no Server line; 127.0.0.2 is never asked.
        self.assertEqual(self.env.read(self.servers),
                         "127.0.0.1  no information provided\n")

    def test_status_pipe_records(self):
        got = self.env.read(self.pipe_file)
        got = re.sub(r"^DOWNLOAD_TIME \d+$", "DOWNLOAD_TIME T", got,
                     flags=re.M)
        got = re.sub(r"^META Last-Modified: .*$", "META Last-Modified: DATE",
                     got, flags=re.M)
        S = self.S

        def retrieval(path, status_line, ctype, body_length, dated=True,
                      extra=()):
            lines = ["URL %s%s" % (S, path), "SIZE %d" % self.response_size(path),
                     "DOWNLOAD_TIME T", "META HTTP/1.0 " + status_line,
                     "META Content-Type: " + ctype,
                     "META Content-Length: %d" % body_length]
            lines += ["META " + e for e in extra]
            if dated:
                lines.append("META Last-Modified: DATE")
            return lines

        def size_of(*parts):
            return os.path.getsize(os.path.join(SITE, *parts))

        def file_record(name):
            return "FILE %s/%s%s" % (self.M, self.H, name)

        expected = ["INDEX index.html"]
        expected += retrieval("/", "200 OK", "text/html", size_of("index.html"))
        expected.append(file_record("/index.html"))
        expected += ["LINK %s/sub/page1.html" % S, "LINK %s/sub/" % S,
                     "LINK %s/dir2" % S, "INLINE %s/images/logo.gif" % S,
                     "LINK %s/imagemap/maps/site.map" % S,
                     "INLINE %s/images/logo.gif" % S,
                     "LINK %s/moved.html" % S, "LINK %s/based.html" % S,
                     "LINK %s/missing.html" % S,
                     "LINK %s/secret/private.html" % S,
                     "LINK http://127.0.0.2/elsewhere.html",
                     "LINK mailto:webmaster@example.org"]
        expected += retrieval("/images/logo.gif", "200 OK", "image/gif",
                              size_of("images", "logo.gif"))
        expected.append(file_record("/images/logo.gif"))
        expected += retrieval("/maps/site.map", "200 OK",
                              "application/octet-stream",
                              size_of("maps", "site.map"))
        expected += [file_record("/maps/site.map"),
                     "LINK %s/sub/page2.html" % S, "LINK %s/index.html" % S]
        expected += retrieval("/sub/page1.html", "200 OK", "text/html",
                              size_of("sub", "page1.html"))
        expected += [file_record("/sub/page1.html"), "LINK %s/index.html" % S,
                     "LINK %s/sub/page2.html" % S,
                     "LINK %s/images/logo.gif" % S]
        expected += retrieval("/sub/", "200 OK", "text/html",
                              size_of("sub", "index.html"))
        expected += [file_record("/sub/index.html"), "LINK %s/dir2/" % S,
                     "LINK %s/sub/page2.html" % S]
        expected += retrieval("/dir2", "200 OK", "text/html",
                              size_of("dir2", "index.html"))
        expected.append(file_record("/dir2/index.html"))
        # The redirection target is admitted while the header is read.
        expected += retrieval("/moved.html", "302 Found", "text/html", 0,
                              dated=False,
                              extra=["Location: %s/sub/page2.html" % S])
        expected += ["LINK %s/sub/page2.html" % S, file_record("/moved.html")]
        expected += retrieval("/based.html", "200 OK", "text/html",
                              len(self.based_body), dated=False)
        expected += [file_record("/based.html"), "LINK %s/sub/page2.html" % S]
        expected += retrieval("/missing.html", "404 Not Found", "text/html",
                              len("not found"), dated=False)
        expected += retrieval("/secret/private.html", "401 Unauthorized",
                              "text/html", 0, dated=False,
                              extra=['WWW-Authenticate: Basic realm="fixture"'])
        expected += retrieval("/sub/page2.html", "200 OK", "text/html",
                              size_of("sub", "page2.html"))
        expected += [file_record("/sub/page2.html"),
                     "LINK %s/sub/page1.html" % S, "END"]
        self.assertEqual(got.splitlines(), expected)


if __name__ == "__main__":
    unittest.main()
