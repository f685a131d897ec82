"""Whole runs with Http11 and Compression off and on against a real nginx on
127.0.0.1 (gzip on, as real sites are set up): off, the requests are the
HTTP/1.0 ones of today and nothing is asked compressed; on, the same copies
are stored from fewer bytes on the wire, and answers without a length
(chunked for HTTP/1.1) stay on one kept connection. A Python server that
sends gzip unasked: stored as it came without Compression, decoded (and its
links followed) with it; a decompression bomb is stopped with one log line.
Skipped only when nginx cannot start."""

import gzip
import os
import re
import shutil
import tempfile
import unittest

from crawl_env import CrawlEnv
from nginx_server import NginxServer
from scripted_server import ScriptedServer

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "sites", "basic")
AGENT = "User-Agent: Crawlmere/3.800 for RedHat Linux\r\n"


# nginx logs every request as
#   CONNECTION REQUESTS "REQUEST LINE" STATUS BYTES_SENT "ACCEPT-ENCODING" "CONNECTION"
# (CONNECTION is its serial number of the connection; BYTES_SENT counts head
# and body as sent on the wire).
LOG_FORMAT = ("log_format crawl '$connection $connection_requests \"$request\" $status $bytes_sent "
              "\"$http_accept_encoding\" \"$http_connection\"';")
LOG_LINE = re.compile(r'^(\d+) (\d+) "([^"]*)" (\d+) (\d+) "([^"]*)" "([^"]*)"$')


class LogEntry:
    def __init__(self, match):
        self.connection = int(match.group(1))
        self.requests_on_connection = int(match.group(2))
        self.request = match.group(3)
        self.status = int(match.group(4))
        self.bytes_sent = int(match.group(5))
        self.accept_encoding = match.group(6)
        self.connection_header = match.group(7)


class SiteServer:
    """nginx serving root on a free port of 127.0.0.1, logging each request
    as above. gzip: every answer compressed (nginx compresses only answers
    to HTTP/1.1 requests); unframed: answers carry no length (a
    substitution filter that changes nothing), so HTTP/1.1 answers come
    chunked and HTTP/1.0 ones end with their connection."""

    def __init__(self, root, gzip=False, unframed=False):
        self.logs = tempfile.mkdtemp(prefix="crawlmere-nginx-log-")
        directives = ["access_log %s/crawl.log crawl;" % self.logs, "keepalive_requests 10000;",
                      "keepalive_timeout 60s;"]
        if gzip:
            directives += ["gzip on;", "gzip_min_length 1;", "gzip_types *;"]
        if unframed:
            directives += ["sub_filter '</body>' '</body>';", "sub_filter_types *;"]
        try:
            self.nginx = NginxServer([("localhost", root, "".join("        %s\n" % d for d in directives))],
                                     http="    " + LOG_FORMAT)
        except RuntimeError:
            shutil.rmtree(self.logs, ignore_errors=True)
            raise
        self.port = self.nginx.port

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def log(self):
        """The requests served so far, in order."""
        try:
            with open(os.path.join(self.logs, "crawl.log")) as f:
                lines = f.read().splitlines()
        except OSError:
            return []
        return [LogEntry(m) for m in map(LOG_LINE.match, lines) if m]

    def close(self):
        self.nginx.close()
        shutil.rmtree(self.logs, ignore_errors=True)


def make_site(root):
    """A small site of pages large enough for compression to matter, with
    the fixture's image and image map."""
    shutil.copytree(os.path.join(FIXTURE, "images"), os.path.join(root, "images"))
    shutil.copytree(os.path.join(FIXTURE, "maps"), os.path.join(root, "maps"))
    words = ["mirror", "crawl", "page", "server", "link", "document", "index", "the", "of", "tree"]
    links = "".join('<li><a href="p%d.html">page %d</a>\n' % (i, i) for i in range(1, 6))
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write('<html><head><title>Start</title></head><body>\n<img src="images/logo.gif">\n'
                '<a href="maps/site.map">map</a>\n<ul>\n%s</ul>\n</body></html>\n' % links)
    for i in range(1, 6):
        text = " ".join(words[(i * 7 + j * j) % len(words)] for j in range(4000))
        with open(os.path.join(root, "p%d.html" % i), "w") as f:
            f.write('<html><head><title>Page %d</title></head><body>\n<p>%s</p>\n'
                    '<a href="index.html">back</a> <a href="p%d.html">next</a>\n</body></html>\n'
                    % (i, text, i % 5 + 1))


def stored_files(mirror):
    """Every saved document under the mirror (the logs left out), by its
    path below the server's directory."""
    files = {}
    for dirpath, _, names in os.walk(mirror):
        for name in names:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, mirror)
            if os.sep not in rel:
                continue  # the logs and reports at the top
            with open(path, "rb") as f:
                files[rel.split(os.sep, 1)[1]] = f.read()
    return files


class Http11CompressionTest(unittest.TestCase):
    def setUp(self):
        self.envs = []
        self.site = tempfile.mkdtemp(prefix="crawlmere-site-")
        make_site(self.site)

    def tearDown(self):
        for env in self.envs:
            env.cleanup()
        shutil.rmtree(self.site, ignore_errors=True)

    def nginx(self, **options):
        try:
            srv = SiteServer(self.site, **options)
        except RuntimeError as e:  # nginx is missing or cannot start here
            self.skipTest(str(e))
        self.addCleanup(srv.close)
        return srv

    def crawl(self, url, lines):
        env = CrawlEnv()
        self.envs.append(env)
        cfg = env.write_config("site.cfg", [
            "User tester@example.org", "Interactive false", "LocalPath " + env.mirror,
            "Sleep 0", "RestrictDepth 0", "DNSLookup false", *lines, "add " + url])
        proc, out, err = env.start_plain([cfg])
        status = proc.wait(timeout=120)
        self.assertEqual(status, 0, env.read(err))
        return env

    def crawl_nginx(self, srv, lines):
        """A run against srv; its saved documents and the log lines of the
        requests it made."""
        before = len(srv.log())
        env = self.crawl(srv.url("/"), lines)
        entries = srv.log()[before:]
        self.assertTrue(entries)
        return stored_files(env.mirror), entries, env

    def test_gzip_site_same_copies_from_fewer_bytes_and_requests_as_today_when_off(self):
        srv = self.nginx(gzip=True)
        off, off_log, _ = self.crawl_nginx(srv, ["KeepAlive true"])
        on, on_log, on_env = self.crawl_nginx(srv, ["KeepAlive true", "Http11 true", "Compression true"])
        self.assertIn("p5.html", off)
        self.assertIn("images/logo.gif", off)
        self.assertEqual(sorted(on), sorted(off))
        for name in off:
            self.assertEqual(on[name], off[name], name)
        # Off: HTTP/1.0 requests asking for nothing compressed, as today.
        for e in off_log:
            self.assertTrue(e.request.endswith(" HTTP/1.0"), e.request)
            self.assertEqual(e.accept_encoding, "-")
        for e in on_log:
            self.assertTrue(e.request.endswith(" HTTP/1.1"), e.request)
            self.assertEqual(e.accept_encoding, "gzip, deflate, br")
        self.assertEqual(sorted(e.request.split(" ")[1] for e in on_log),
                         sorted(e.request.split(" ")[1] for e in off_log))
        off_bytes = sum(e.bytes_sent for e in off_log)
        on_bytes = sum(e.bytes_sent for e in on_log)
        self.assertLess(on_bytes * 2, off_bytes, (on_bytes, off_bytes))
        # The summary counts the bytes as they came.
        self.assertIn("Total bytes retrieved: %d " % on_bytes, on_env.read(on_env.mirror, "locindex.html"))
        # nginx sends compressed answers chunked: all on one connection.
        self.assertEqual(len({e.connection for e in on_log}), 1)

    def test_answers_without_length_stay_on_one_connection_with_http11(self):
        srv = self.nginx(unframed=True)
        off, off_log, _ = self.crawl_nginx(srv, ["KeepAlive true"])
        on, on_log, _ = self.crawl_nginx(srv, ["KeepAlive true", "Http11 true"])
        closing, closing_log, _ = self.crawl_nginx(srv, ["Http11 true"])
        self.assertIn("p3.html", off)
        for run in (on, closing):
            self.assertEqual(sorted(run), sorted(off))
            for name in off:
                self.assertEqual(run[name], off[name], name)
        # Without a length an HTTP/1.0 answer ends with its connection: no
        # request follows a page on its connection.
        pages = [e for e in off_log if e.request.startswith("GET ") and e.status == 200]
        self.assertGreaterEqual(len(pages), 7)
        for page in pages:
            self.assertFalse([e for e in off_log if e.connection == page.connection
                              and e.requests_on_connection > page.requests_on_connection], page.request)
        self.assertEqual(len({e.connection for e in on_log}), 1)
        self.assertEqual(len(on_log), len(off_log))
        self.assertEqual({e.connection_header for e in on_log}, {"keep-alive"})
        # Without KeepAlive the server is asked to close after each answer.
        self.assertEqual({e.connection_header for e in closing_log}, {"close"})
        self.assertEqual(len({e.connection for e in closing_log}), len(closing_log))
        self.assertEqual(len(closing_log), len(off_log))


class UnaskedGzipTest(unittest.TestCase):
    def setUp(self):
        self.envs = []

    def tearDown(self):
        for env in self.envs:
            env.cleanup()

    def crawl(self, srv, lines):
        env = CrawlEnv()
        self.envs.append(env)
        cfg = env.write_config("site.cfg", [
            "User tester@example.org", "Interactive false", "LocalPath " + env.mirror,
            "Sleep 0", "RestrictDepth 0", "DNSLookup false", *lines, "add " + srv.url("/")])
        before = len(srv.requests)
        proc, out, err = env.start_plain([cfg])
        status = proc.wait(timeout=120)
        self.assertEqual(status, 0, env.read(err))
        return env, srv.requests[before:]

    def test_gzip_sent_unasked_is_stored_as_it_came_off_and_decoded_on(self):
        index = b'<html><body><a href="page.html">page</a> <a href="bomb.html">bomb</a></body></html>\n'
        page = b"<html><body>" + b"plain words " * 500 + b"</body></html>\n"
        srv = ScriptedServer()
        self.addCleanup(srv.shutdown)
        gz = {"Content-Encoding": "gzip"}
        srv.route("/", body=gzip.compress(index, mtime=0), headers=gz)
        srv.route("/page.html", body=gzip.compress(page, mtime=0), headers=gz)
        srv.route("/bomb.html", body=gzip.compress(b"\0" * (64 << 20)), headers=gz)
        server_dir = "127.0.0.1_%d" % srv.port

        off, off_requests = self.crawl(srv, [])
        stored = os.path.join(off.mirror, server_dir)
        # As today: the gzip bytes are the copy, and no link is found in them.
        self.assertEqual(off.read(stored, "index.html", mode="rb"), gzip.compress(index, mtime=0))
        self.assertEqual(os.listdir(stored), ["index.html"])
        self.assertEqual(off_requests, ["GET / HTTP/1.0\r\nAccept: */*\r\n" + AGENT +
                                        "Host: 127.0.0.1:%d\r\nFrom: tester@example.org\r\n\r\n" % srv.port])

        on, on_requests = self.crawl(srv, ["Compression true"])
        stored = os.path.join(on.mirror, server_dir)
        self.assertEqual(on.read(stored, "page.html", mode="rb"), page)
        self.assertIn(b'<a href="page.html">page</a>', on.read(stored, "index.html", mode="rb"))
        self.assertFalse(os.path.exists(os.path.join(stored, "bomb.html")))
        for r in on_requests:
            self.assertIn("\r\nAccept-Encoding: gzip, deflate, br\r\n", r)
            self.assertTrue(r.split("\r\n", 1)[0].endswith(" HTTP/1.0"), r)
        log = on.read(on.mirror, "locindex.html")
        self.assertEqual(log.count("*** Broken transfer"), 1, log)
        self.assertIn("*** Broken transfer: decoded document more than 200 times its compressed size."
                      "  Document not saved.", log)
        self.assertIn("Total URLs failed: 1", log)


if __name__ == "__main__":
    unittest.main()
