"""Whole runs with Https on, against Python ssl servers on 127.0.0.1 whose
certificates are made when the tests start: the fixture site mirrored over
https as over http, redirects between the schemes, each verification
failure's log line, HttpsVerify FALSE, a server that stalls in the
handshake, and one that answers without TLS."""

import os
import re
import shutil
import socket
import tempfile
import threading
import unittest

from crawl_env import CrawlEnv
from loopback_server import LoopbackServer
from scripted_server import ScriptedServer
from tls_certs import make_certs, server_context
from tls_fault_server import TlsFaultServer

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                    "..", "data", "sites", "basic")


def tree(top, port=None):
    """Every file under top, relative name -> bytes; with a port, the site's
    own address in the bytes (scheme, host and port, or its directory name)
    is replaced by one placeholder."""
    files = {}
    for dirpath, _, names in os.walk(top):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                data = f.read()
            if port is not None:
                for scheme in (b"https", b"http"):
                    data = data.replace(b"%s://127.0.0.1:%d" % (scheme, port), b"SITE")
                data = data.replace(b"127.0.0.1_%d" % port, b"SITE-DIRECTORY")
            files[os.path.relpath(path, top)] = data
    return files


class SilentServer(LoopbackServer):
    """Accepts and then says nothing until shut down."""

    def _handle(self, conn):
        self._stop.wait(30)
        conn.close()


class PlainTextServer(LoopbackServer):
    """Answers anything with plain HTTP, where a TLS record was expected."""

    def _handle(self, conn):
        try:
            conn.recv(4096)
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>clear</p>\n")
        except OSError:
            pass
        conn.close()


class DualServer(ScriptedServer):
    """http and https on one port: a connection whose first byte starts a
    TLS record is served inside TLS."""

    def _secure(self, conn):
        try:
            return conn.recv(1, socket.MSG_PEEK) == b"\x16"
        except OSError:
            return False


class SchemeTellingServer(DualServer):
    """http and https on one port; each path can answer differently over
    each scheme."""

    def __init__(self, *args, **kwargs):
        self._answering = threading.local()
        super().__init__(*args, **kwargs)

    def _answer(self, conn, head, rest, secure, version=b"HTTP/1.0 "):
        self._answering.secure = secure
        return super()._answer(conn, head, rest, secure, version)

    def over_tls(self):
        """Whether the request being answered (on this thread) came over TLS."""
        return getattr(self._answering, "secure", False)

    def route_by_scheme(self, path, clear, secure):
        """path answers clear over http and secure over https; over https a
        request with If-Modified-Since is answered 304, as a server whose
        copy is older than the client's would."""
        self.route(path, status=304, match=lambda text: self.over_tls() and "if-modified-since:" in text.lower())
        for over_tls, answer in ((True, secure), (False, clear)):
            kwargs = answer if isinstance(answer, dict) else {"body": answer}
            self.route(path, match=lambda _, want=over_tls: self.over_tls() == want, **kwargs)

    def schemes_of(self, path):
        """For each request of path in turn: True when it came over TLS."""
        first = "GET %s " % path
        return [secure for secure, text in zip(self.secure_requests, self.requests) if text.startswith(first)]


class HttpsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cert_dir = tempfile.mkdtemp(prefix="crawlmere-certs-")
        cls.certs = make_certs(cls.cert_dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.cert_dir, ignore_errors=True)

    def setUp(self):
        self.env = CrawlEnv()

    def tearDown(self):
        self.env.cleanup()

    def tls(self, which="good"):
        return server_context(*self.certs[which])

    def crawl(self, starts, servers, extra=(), silence=None, timeout=60):
        lines = ["User tester@example.org", "Interactive false",
                 "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
                 "DNSLookup false", *extra]
        lines += ["add " + s for s in starts]
        cfg = self.env.write_config("run.cfg", lines)
        env = self.env.env()
        if silence is not None:
            env["CRAWLMERE_TEST_SILENCE_SECONDS"] = str(silence)
        from pty_run import PtySession
        try:
            with PtySession([os.environ.get("CRAWLMERE_BIN", "crawlmere"), cfg],
                            env=env, cwd=self.env.cwd) as s:
                status = s.wait(timeout=timeout)
        finally:
            for srv in servers:
                srv.shutdown()
        self.assertEqual(status, 0, s.output[-2000:])
        return (self.env.read(self.env.mirror, "locindex.html"),
                self.env.read(self.env.mirror, "mapindex.html"))

    def https_settings(self, verify=True, ca=True):
        lines = ["Https true"]
        if ca:
            lines.append("CaFile " + self.certs["ca"])
        if not verify:
            lines.append("HttpsVerify false")
        return lines

    def test_site_over_https_is_the_site_over_http(self):
        mirrors = {}
        for scheme in ("http", "https"):
            self.env.cleanup()
            self.env = CrawlEnv()
            srv = ScriptedServer(root=SITE, tls=self.tls() if scheme == "https" else None)
            port = srv.port
            self.crawl([srv.url("/")], [srv], self.https_settings())
            mirrors[scheme] = tree(os.path.join(self.env.mirror, "127.0.0.1_%d" % port), port)
        self.assertIn("index.html", mirrors["https"])
        self.assertIn("images/logo.gif", mirrors["https"])
        self.assertEqual(sorted(mirrors["https"]), sorted(mirrors["http"]))
        for name, data in mirrors["http"].items():
            self.assertEqual(mirrors["https"][name], data, name)

    def test_redirects_between_the_schemes(self):
        plain = ScriptedServer()
        secure = ScriptedServer(tls=self.tls())
        plain.route("/", body='<a href="/up.html">up</a>')
        plain.route("/up.html", status=302,
                    headers={"Location": secure.url("/secure.html")})
        secure.route("/secure.html", body='<a href="/down.html">down</a>')
        secure.route("/down.html", status=301,
                     headers={"Location": plain.url("/end.html")})
        plain.route("/end.html", body="<p>the end</p>")
        local, _ = self.crawl([plain.url("/")], [plain, secure],
                              self.https_settings() + ["RestrictHost false"])
        got = tree(self.env.mirror)
        self.assertEqual(got["127.0.0.1_%d/end.html" % plain.port], b"<p>the end</p>")
        self.assertIn("127.0.0.1_%d/secure.html" % secure.port, got)
        self.assertIn("GET /secure.html HTTP/1.0", secure.request_lines())
        self.assertIn("GET /end.html HTTP/1.0", plain.request_lines())

    def test_each_verification_failure_has_its_log_line(self):
        cases = [
            # certificate, host in the URL, CaFile given, reason
            ("good", "localhost", False, "unknown issuer"),
            ("wrong_name", "localhost", True, "name mismatch"),
            ("expired", "localhost", True, "expired"),
        ]
        for which, host, ca, reason in cases:
            with self.subTest(which=which):
                self.env.cleanup()
                self.env = CrawlEnv()
                front = ScriptedServer()
                secure = ScriptedServer(tls=self.tls(which))
                target = "https://%s:%d/page.html" % (host, secure.port)
                front.route("/", body='<a href="%s">secure</a>' % target)
                local, remote = self.crawl([front.url("/")], [front, secure],
                                           self.https_settings(ca=ca) + ["RestrictHost false"])
                line = ("<br><font color=RED>  *** Unable to connect securely to %s "
                        "(127.0.0.1) on port %d: %s</font>\n" % (host, secure.port, reason))
                self.assertEqual(local.count(line), 1, local[-1500:])
                self.assertEqual(remote.count(line), 1, remote[-1500:])
                self.assertEqual(secure.request_lines(), [])

    def test_unverified_servers_are_named_once_in_both_logs(self):
        secure = ScriptedServer(root=SITE, tls=self.tls("wrong_name"))
        local, remote = self.crawl([secure.url("/")], [secure], self.https_settings(verify=False, ca=False))
        self.assertIn("GET /sub/page1.html HTTP/1.0", secure.request_lines())
        warning = ("<br><font color=RED>Warning: the certificate of 127.0.0.1 is not "
                   "checked (HttpsVerify FALSE).</font>\n")
        self.assertEqual(local.count(warning), 1)
        self.assertEqual(remote.count(warning), 1)

    def test_a_server_stalling_in_the_handshake_is_left_at_the_silence_limit(self):
        front = ScriptedServer()
        silent = SilentServer()
        front.route("/", body='<a href="https://localhost:%d/x.html">x</a><a href="/after.html">after</a>'
                    % silent.port)
        front.route("/after.html", body="<p>after</p>")
        local, _ = self.crawl([front.url("/")], [front, silent],
                              self.https_settings() + ["RestrictHost false"], silence=2)
        self.assertIn("(127.0.0.1) on port %d: timed out</font>" % silent.port, local)
        self.assertIn("GET /after.html HTTP/1.0", front.request_lines())

    def test_a_handshake_sent_a_byte_at_a_time_is_left_at_the_silence_limit(self):
        # Each byte comes well within the silence limit; the handshake as a
        # whole does not (the server would go on for 30 seconds).
        front = ScriptedServer()
        slow = TlsFaultServer(*self.certs["good"], trickle=0.5, trickle_for=30)
        front.route("/", body='<a href="https://localhost:%d/x.html">x</a><a href="/after.html">after</a>'
                    % slow.port)
        front.route("/after.html", body="<p>after</p>")
        local, _ = self.crawl([front.url("/")], [front, slow],
                              self.https_settings() + ["RestrictHost false"], silence=2)
        self.assertIn("(127.0.0.1) on port %d: timed out</font>" % slow.port, local)
        self.assertEqual(slow.handshakes_done, 0)
        self.assertIn("GET /after.html HTTP/1.0", front.request_lines())

    def test_how_an_answer_without_a_length_ends(self):
        # A close, with or without a close_notify, ends such an answer; a
        # reset or a record that fails its integrity check breaks it, and
        # the copy from before stays.
        answer = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>no length</p>"
        earlier = b"<p>the copy from before</p>"
        cases = [
            ("close_notify", None),
            ("close", None),
            ("reset", "connection reset after 16 bytes of the body"),
            ("bad_mac", "TLS record failed its integrity check after 16 bytes of the body"),
        ]
        for ending, why in cases:
            with self.subTest(ending=ending):
                self.env.cleanup()
                self.env = CrawlEnv()
                front = ScriptedServer()
                secure = TlsFaultServer(*self.certs["good"], answer=answer, ending=ending,
                                        answers={"/robots.txt": b"HTTP/1.0 404 Not Found\r\n\r\n"})
                front.route("/", body='<a href="%s">page</a>' % secure.url("/page.html"))
                copy = os.path.join(self.env.mirror, "localhost_%d" % secure.port, "page.html")
                os.makedirs(os.path.dirname(copy))
                with open(copy, "wb") as f:
                    f.write(earlier)
                local, remote = self.crawl([front.url("/")], [front, secure],
                                           self.https_settings() + ["RestrictHost false",
                                                                    "FileOverwrite true"])
                self.assertIn("/page.html", secure.paths_requested())
                with open(copy, "rb") as f:
                    saved = f.read()
                if why is None:
                    self.assertEqual(saved, b"<p>no length</p>")
                    self.assertNotIn("Broken transfer", local)
                else:
                    line = ("<br><font color=red>*** Broken transfer: %s.  Document not saved.</font>\n"
                            % why)
                    self.assertEqual(saved, earlier)
                    self.assertEqual(local.count(line), 1, local[-1500:])
                    self.assertEqual(remote.count(line), 1)
                    self.assertIn("Total URLs failed: 1", local)

    def test_plain_text_instead_of_a_tls_record_is_a_protocol_error(self):
        front = ScriptedServer()
        plain = PlainTextServer()
        front.route("/", body='<a href="https://localhost:%d/x.html">x</a>' % plain.port)
        local, remote = self.crawl([front.url("/")], [front, plain],
                                   self.https_settings() + ["RestrictHost false"])
        line = "(127.0.0.1) on port %d: protocol error</font>" % plain.port
        self.assertEqual(local.count(line), 1)
        self.assertEqual(remote.count(line), 1)

    def test_a_credential_given_over_https_is_not_sent_over_http(self):
        srv = DualServer(tls=self.tls())
        port = srv.port
        srv.route("/secret.html", status=401,
                  headers={"WWW-Authenticate": 'Basic realm="vault"'},
                  match=lambda text: "authorization:" not in text.lower())
        srv.route("/secret.html",
                  body='<a href="http://localhost:%d/other.html">in clear</a>' % port)
        srv.route("/other.html", body="<p>other</p>")
        self.crawl(["https://localhost:%d/secret.html" % port], [srv],
                   self.https_settings() + ['Authorize "vault" dXNlcjpwdw=='])
        seen = list(zip(srv.secure_requests, srv.requests))
        secret = [text for secure, text in seen if text.startswith("GET /secret.html ")]
        other = [(secure, text) for secure, text in seen if text.startswith("GET /other.html ")]
        self.assertTrue(any("authorization: Basic dXNlcjpwdw==\r\n" in t for t in secret), secret)
        self.assertEqual([secure for secure, _ in other], [False])
        self.assertNotIn("authorization:", other[0][1].lower())

    def test_unreadable_trust_anchors_stop_the_run_at_start(self):
        missing = os.path.join(self.cert_dir, "absent.pem")
        garbage = os.path.join(self.cert_dir, "garbage.pem")
        with open(garbage, "w") as f:
            f.write("not a certificate\n")
        from pty_run import PtySession
        for name in (missing, garbage):
            with self.subTest(ca=os.path.basename(name)):
                srv = ScriptedServer(tls=self.tls())
                cfg = self.env.write_config("run.cfg", [
                    "User tester@example.org", "Interactive false",
                    "LocalPath " + self.env.mirror, "Https true", "CaFile " + name,
                    "add " + srv.url("/")])
                try:
                    with PtySession([os.environ.get("CRAWLMERE_BIN", "crawlmere"), cfg],
                                    stderr_to_pty=False, **self.env.session_args()) as s:
                        status = s.wait(timeout=30)
                        err = s.stderr
                finally:
                    srv.shutdown()
                self.assertEqual(status, 255)
                self.assertEqual(err, b"ERROR: cannot read the CA file " + name.encode() + b"\n\r")
                self.assertEqual(srv.request_lines(), [])
        # The file is only read when https is on.
        srv = ScriptedServer(root=SITE)
        self.crawl([srv.url("/")], [srv], ["CaFile " + missing])
        self.assertTrue(os.path.exists(os.path.join(
            self.env.mirror, "127.0.0.1_%d" % srv.port, "index.html")))

    def test_an_https_copy_is_never_filled_over_http(self):
        # http and https of one host and port share each local copy: the one
        # stored is the one that came over https, whichever was linked first,
        # and an http URL whose copy came over https is not asked again.
        # Each row: pages (path -> links), the first page, settings, the
        # document looked at, the schemes it is asked over (True: https) and
        # the copy stored.
        def links(*urls):
            return "".join('<a href="%s">l</a>' % u for u in urls)
        rows = [
            ("http then https in one page", {"/": links("http://H/x.html", "https://H/x.html")},
             "http://H/", [], "/x.html", [True], b"secure"),
            ("http then https in one page, FileOverwrite TRUE",
             {"/": links("http://H/x.html", "https://H/x.html")},
             "http://H/", ["FileOverwrite TRUE"], "/x.html", [True], b"secure"),
            ("https met after the http copy is stored",
             {"/": links("http://H/x.html", "/b.html"), "/b.html": links("https://H/x.html")},
             "http://H/", [], "/x.html", [False, True], b"secure"),
            ("https met after the http copy is stored, FileOverwrite FALSE",
             {"/": links("http://H/x.html", "/b.html"), "/b.html": links("https://H/x.html")},
             "http://H/", ["FileOverwrite FALSE"], "/x.html", [False, True], b"secure"),
            # An image is asked "if modified": not when its copy came over http.
            ("https image met after the http copy is stored",
             {"/": '<img src="http://H/x.gif">' + links("/b.html"), "/b.html": '<img src="https://H/x.gif">'},
             "http://H/", [], "/x.gif", [False, True], b"secure"),
            ("http met after the https copy is stored",
             {"/": links("https://H/x.html", "/b.html"), "/b.html": links("http://H/x.html")},
             "http://H/", [], "/x.html", [True], b"secure"),
            ("http met after the https copy is stored, FileOverwrite TRUE",
             {"/": links("https://H/x.html", "/b.html"), "/b.html": links("http://H/x.html")},
             "http://H/", ["FileOverwrite TRUE"], "/x.html", [True], b"secure"),
            ("an http page that links its own https URL", {"/": links("https://H/")},
             "http://H/", [], "/", [False, True], b"secure"),
            ("moved to https at the same address",
             {"/": links("/r.html"),
              "/r.html": {"status": 301, "headers": {"Location": "https://H/r.html"}}},
             "http://H/", [], "/r.html", [False, True], b"secure"),
        ]
        for name, pages, start, extra, path, schemes, stored in rows:
            with self.subTest(name):
                self.env.cleanup()
                self.env = CrawlEnv()
                srv = SchemeTellingServer(tls=self.tls())
                here = "127.0.0.1:%d" % srv.port

                def placed(text):
                    return text.replace("://H/", "://%s/" % here)
                for page, answer in pages.items():
                    if isinstance(answer, dict):
                        answer = dict(answer, headers={k: placed(v) for k, v in answer["headers"].items()})
                    else:
                        answer = placed(answer)
                    # The document looked at says over https that it came so.
                    srv.route_by_scheme(page, answer, "secure" if page == path else answer)
                if path not in pages:
                    srv.route_by_scheme(path, "clear", "secure")
                self.crawl([placed(start)], [srv], self.https_settings() + list(extra))
                self.assertEqual(srv.schemes_of(path), schemes)
                name = "index.html" if path == "/" else path.lstrip("/")
                self.assertEqual(self.env.read(self.env.mirror, "127.0.0.1_%d" % srv.port, name, mode="rb"), stored)

    def test_with_https_off_an_https_link_leaves_the_http_copy_alone(self):
        srv = SchemeTellingServer(tls=self.tls())
        here = "127.0.0.1:%d" % srv.port
        srv.route_by_scheme("/", '<a href="http://%s/x.html">a</a><a href="https://%s/x.html">b</a>' % (here, here),
                            "unused")
        srv.route_by_scheme("/x.html", "clear", "secure")
        local, _ = self.crawl(["http://%s/" % here], [srv], [])
        self.assertEqual(srv.schemes_of("/x.html"), [False])
        self.assertEqual(self.env.read(self.env.mirror, "127.0.0.1_%d" % srv.port, "x.html", mode="rb"), b"clear")
        self.assertIn('Service: <a href="https://%s/x.html">' % here, local)

    def test_with_https_off_https_links_stay_services(self):
        secure = ScriptedServer(tls=self.tls())
        front = ScriptedServer()
        front.route("/", body='<a href="%s">secure</a>' % secure.url("/page.html"))
        local, _ = self.crawl([front.url("/")], [front, secure], ["RestrictHost false"])
        self.assertIn('Service: <a href="%s">' % secure.url("/page.html"), local)
        self.assertEqual(secure.request_lines(), [])


if __name__ == "__main__":
    unittest.main()
