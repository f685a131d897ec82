"""Whole runs with KeepAlive on and off against servers on 127.0.0.1 that
keep connections open (HTTP/1.1 answers with their lengths): the fixture
site gives the same tree, saved bytes, file times, logs, update, server and
status records either way (robots.txt and IPv6 included), over one
connection with KeepAlive on; so do
a server that closes or resets kept connections at random, one that resets
every reused connection, and one that announces wrong lengths. Without the
setting no request carries a Connection line. Over https a kept connection
carries many requests."""

import os
import re
import shutil
import socket
import tempfile
import time
import unittest

from crawl_env import CrawlEnv
from loopback_server import ipv6_loopback_works
from scripted_server import (KeepAlive, RandomKeepAlive, ResetsKeptConnections,
                             ScriptedServer)
from tls_certs import make_certs, server_context

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                    "..", "data", "sites", "basic")


def normalised(text, root):
    """Run-dependent texts replaced: clock texts and the run's directory."""
    text = text.replace(root, "ROOT")
    text = re.sub(r"(Downloads from|Remote site\(s\) mapping from) "
                  r"\d\d:\d\d:\d\d on [A-Za-z]+, \d\d [A-Za-z]+ \d{4}",
                  r"\1 TIME", text)
    text = re.sub(r"Total elapsed time: \d\d+:\d\d:\d\d", "Total elapsed time: ELAPSED", text)
    return re.sub(r"^DOWNLOAD_TIME \d+$", "DOWNLOAD_TIME T", text, flags=re.M)


def fixture_routes(srv):
    """The routes of the whole-run fixture: a redirection, a protected page
    and a page with a base URL, besides the files."""
    srv.route("/moved.html", status=302, headers={"Location": srv.url("/sub/page2.html")})
    srv.route("/secret/private.html", status=401,
              headers={"WWW-Authenticate": 'Basic realm="fixture"'})
    srv.route("/based.html", body='<html><head><base href="%s"><title>Based</title></head>'
              '<body><a href="page2.html">relative to the base</a></body></html>'
              % srv.url("/sub/"))


class KeepAliveTest(unittest.TestCase):
    def setUp(self):
        self.envs = []

    def tearDown(self):
        for env in self.envs:
            env.cleanup()

    def crawl(self, srv, keep, extra=(), silence=None, tls_lines=(), start=None):
        """One unattended run over srv (left running) with KeepAlive keep;
        everything it produced, normalised, and the requests srv saw."""
        env = CrawlEnv()
        self.envs.append(env)
        pipe_file = os.path.join(env.root, "pipe.txt")
        pipe_script = os.path.join(env.root, "status.sh")
        with open(pipe_script, "w") as f:
            f.write("#!/bin/sh\ncat >> '%s'\n" % pipe_file)
        os.chmod(pipe_script, 0o755)
        servers = os.path.join(env.root, "servers.txt")
        cfg = env.write_config("site.cfg", [
            "User tester@example.org", "Interactive false", "LocalPath " + env.mirror,
            "RemoteMapping true", "Update-File true", "Server-File " + servers,
            "Sleep 0", "RestrictDepth 0", "DNSLookup false",
            "Command_pipe " + pipe_script, "KeepAlive " + keep, *tls_lines, *extra,
            "add " + (start or srv.url("/"))])
        before = len(srv.requests)
        connections = srv.connections
        run_env = env.env()
        if silence is not None:
            run_env["CRAWLMERE_TEST_SILENCE_SECONDS"] = str(silence)
        started = time.time()
        proc, out, err = env.start_plain([cfg], env=run_env)
        status = proc.wait(timeout=90)
        result = {"status": status,
                  "stdout": normalised(env.read(out), env.root),
                  "stderr": env.read(err)}
        for dirpath, _, names in os.walk(env.mirror):
            for name in names:
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, env.mirror)
                data = env.read(path, mode="rb")
                if name.endswith("index.html") and dirpath == env.mirror or rel == "update.cfg":
                    result[rel] = normalised(data.decode("latin-1"), env.root)
                else:
                    # A saved document: its bytes and its time (the server's
                    # date, or the time of the run for an undated answer).
                    mtime = int(os.stat(path).st_mtime)
                    result[rel] = (data.replace(env.root.encode(), b"ROOT"),
                                   "during the run" if mtime >= int(started) - 1 else mtime)
        for path in (servers, pipe_file):
            result[os.path.basename(path)] = normalised(env.read(path), env.root) if os.path.exists(path) else None
        requests = srv.requests[before:]
        result["requests"] = [r.split("\r\n", 1)[0] for r in requests]
        return result, requests, srv.connections - connections

    def assertSameRun(self, off, on):
        self.assertEqual(off["status"], 0, off["stderr"])
        self.assertEqual(sorted(on), sorted(off))
        for name in off:
            self.assertEqual(on[name], off[name], name)

    def test_fixture_site_is_the_same_over_kept_connections(self):
        # With the server's name looked up, its robots.txt is read first,
        # over the same kept connection.
        for lookup, host, count in (("false", "127.0.0.1", 13), ("true", "localhost", 14)):
            srv = ScriptedServer(root=SITE, keep_alive=KeepAlive())
            try:
                fixture_routes(srv)
                extra = ["DNSLookup " + lookup]
                start = "http://%s:%d/" % (host, srv.port)
                off, off_requests, off_connections = self.crawl(srv, "FALSE", extra, start=start)
                on, on_requests, on_connections = self.crawl(srv, "TRUE", extra, start=start)
            finally:
                srv.shutdown()
            self.assertIn("%s_%d/sub/page1.html" % (host, srv.port), off)
            self.assertSameRun(off, on)
            self.assertEqual(off_connections, len(off_requests))
            self.assertEqual(on_connections, 1, lookup)
            self.assertEqual(len(on_requests), count, on["requests"])
            self.assertEqual(on["requests"][0] == "GET /robots.txt HTTP/1.0", lookup == "true")
            for r in off_requests:
                self.assertNotIn("\r\nconnection:", r.lower())
            for r in on_requests:
                self.assertTrue(r.endswith("\r\nConnection: keep-alive\r\n\r\n"), r)

    @unittest.skipUnless(ipv6_loopback_works(), "no IPv6 loopback")
    def test_kept_connections_over_ipv6(self):
        srv = ScriptedServer(root=SITE, host="::1", keep_alive=KeepAlive())
        try:
            fixture_routes(srv)
            off, off_requests, _ = self.crawl(srv, "FALSE", ["IPv6 true"])
            on, on_requests, on_connections = self.crawl(srv, "TRUE", ["IPv6 true"])
        finally:
            srv.shutdown()
        self.assertIn("ipv6@--1_%d/sub/page2.html" % srv.port, on)
        self.assertSameRun(off, on)
        self.assertEqual(on_connections, 1)
        self.assertEqual(len(on_requests), len(off_requests))

    def test_servers_that_drop_kept_connections_lose_no_document(self):
        # Each kept connection is closed at random after an answer, or its
        # next request is met by a close or a reset; or every reuse is
        # reset. The requests seen are those of the run without the setting:
        # a dropped request is sent once more, nothing is asked twice.
        for name, policy in (("random", RandomKeepAlive(seed=7)),
                             ("resets", ResetsKeptConnections())):
            srv = ScriptedServer(root=SITE, keep_alive=policy)
            try:
                fixture_routes(srv)
                off, _, _ = self.crawl(srv, "FALSE")
                on, _, connections = self.crawl(srv, "TRUE")
            finally:
                srv.shutdown()
            self.assertGreater(srv.dropped, 0, name)
            self.assertSameRun(off, on)

    def wrong_length_site(self, srv, keep_open):
        """Pages whose answers announce more, and fewer, bytes than they
        bring, among pages that announce the truth."""
        links = "".join('<a href="%s.html">%s</a>\n' % (n, n)
                        for n in ("a", "longer", "b", "shorter", "c"))
        srv.route("/", body="<html><body>\n%s</body></html>\n" % links)
        for n in ("a", "b", "c"):
            srv.route("/%s.html" % n, body="<html><body>page %s</body></html>\n" % n)
        srv.route("/longer.html", headers={"Content-Length": "500"},
                  body="<html><body>fewer bytes than announced</body></html>\n",
                  close=not keep_open)
        srv.route("/shorter.html", headers={"Content-Length": "10"},
                  body="<html><body>more bytes than announced</body></html>\n",
                  close=not keep_open)

    def test_wrong_lengths_give_what_they_give_without_the_setting(self):
        # A server that closes after a wrong length: the same run exactly.
        srv = ScriptedServer(keep_alive=KeepAlive())
        try:
            self.wrong_length_site(srv, keep_open=False)
            off, _, _ = self.crawl(srv, "FALSE")
            on, _, connections = self.crawl(srv, "TRUE")
        finally:
            srv.shutdown()
        self.assertSameRun(off, on)
        H = "127.0.0.1_%d/" % srv.port
        self.assertNotIn(H + "longer.html", on)
        self.assertIn("Broken transfer: 53 of 500 bytes received", on["locindex.html"])
        self.assertEqual(on[H + "shorter.html"][0], b"<html><body>more bytes than announced</body></html>\n")
        self.assertLess(connections, 6)

    def test_wrong_lengths_on_a_connection_kept_open_mix_no_answers(self):
        # The server keeps the connection open after its wrong length: the
        # short answer waits for the silence limit and is cut short as ever;
        # the long one is read whole until that limit. Every other page is
        # the server's own.
        srv = ScriptedServer(keep_alive=KeepAlive())
        try:
            self.wrong_length_site(srv, keep_open=True)
            off, _, _ = self.crawl(srv, "FALSE")
            on, _, _ = self.crawl(srv, "TRUE", silence=1)
        finally:
            srv.shutdown()
        H = "127.0.0.1_%d/" % srv.port
        self.assertEqual(on["status"], 0, on["stderr"])
        for name in ("index.html", "a.html", "b.html", "c.html", "shorter.html"):
            self.assertEqual(on[H + name], off[H + name], name)
        self.assertNotIn(H + "longer.html", on)
        self.assertIn("Broken transfer: 53 of 500 bytes received", on["locindex.html"])
        self.assertEqual(on["locindex.html"].count("Connection timed out"), 2)


    def test_kept_connections_carry_https_requests(self):
        cert_dir = tempfile.mkdtemp(prefix="crawlmere-certs-")
        try:
            certs = make_certs(cert_dir)
            settings = ["Https true", "CaFile " + certs["ca"]]
            srv = ScriptedServer(root=SITE, tls=server_context(*certs["good"]), keep_alive=KeepAlive())
            try:
                fixture_routes(srv)
                off, off_requests, off_connections = self.crawl(srv, "FALSE", tls_lines=settings)
                on, on_requests, on_connections = self.crawl(srv, "TRUE", tls_lines=settings)
            finally:
                srv.shutdown()
        finally:
            shutil.rmtree(cert_dir, ignore_errors=True)
        self.assertIn("127.0.0.1_%d/sub/page2.html" % srv.port, on)
        self.assertSameRun(off, on)
        self.assertEqual(off_connections, len(off_requests))
        self.assertEqual(on_connections, 1)
        self.assertEqual(len(on_requests), 13)


if __name__ == "__main__":
    unittest.main()
