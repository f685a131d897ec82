"""Where credentials go: a configured credential reaches the servers of the
starting URLs and no other server that names its realm (a server met by
link checking, one an Allow rule lets in, one reached with no host
restriction, another name for the same address); a typed credential stays
bound to its server across a quit and a resume; and a challenge read more
than once (robots.txt is read once per agent name) does not throw away a
configured credential, for a server or for a proxy.
"""

import base64
import os
import re
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from pty_run import PtySession
from scripted_server import ScriptedServer

CREDENTIAL = base64.b64encode(b"member:secret").decode()
CARRIES = "authorization: basic " + CREDENTIAL.lower()
MEMBERS = [("WWW-Authenticate", 'Basic realm="Members"')]


def carries(request):
    return CARRIES in request.lower()


def any_authorization(request):
    return "authorization:" in request.lower()


def protected(srv, path, body):
    """path answers body to a request carrying the credential, else the
    challenge of the realm."""
    srv.route(path, body=body, match=carries)
    srv.route(path, status=401, body="no", headers=MEMBERS)


class CredentialCase(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()
        self.servers = []

    def tearDown(self):
        for srv in self.servers:
            srv.shutdown()
        self.env.cleanup()

    def server(self):
        srv = ScriptedServer()
        self.servers.append(srv)
        return srv

    def crawl(self, config, start, name="run.cfg"):
        cfg = self.env.write_config(name, [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
        ] + list(config) + ["add " + start])
        with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
            status = s.wait(timeout=60)
        self.assertEqual(status, 0, s.text()[-2000:])
        return self.env.read(self.env.mirror, "locindex.html")


class ConfiguredCredentialTest(CredentialCase):
    def test_only_the_starting_server_receives_it(self):
        # A start page behind the realm links to a server that challenges
        # for the same realm, and to another name of the start server.
        # (label, settings, name look-ups, whether the other name is asked)
        cases = [
            ("link checking", ["linkchecking true"], "DNSLookup false", True),
            ("allowed by a rule", ["Allow {other}*"], "DNSLookup false", False),
            ("no host restriction", ["RestrictHost false"], "DNSLookup false", True),
            ("another name for the address", ["RestrictHost false"], "DNSLookup true", True),
        ]
        for label, extra, lookup, alias_asked in cases:
            with self.subTest(label):
                self.env.cleanup()
                self.env = CrawlEnv()
                start, other = self.server(), self.server()
                for path in ("/", "/page.html", "/robots.txt"):
                    other.route(path, status=401, body="no", headers=MEMBERS)
                alias = "http://localhost:%d/alias.html" % start.port
                protected(start, "/", '<html><a href="%s">other</a> '
                          '<a href="%s">alias</a></html>'
                          % (other.url("/page.html"), alias))
                start.route("/alias.html", status=401, body="no", headers=MEMBERS)
                config = [line.format(other=other.url("/")) for line in extra]
                self.crawl(config + [lookup, 'Authorize "Members" ' + CREDENTIAL],
                           start.url("/"))
                # The credential works where it belongs...
                self.assertTrue(any(carries(r) for r in start.requests
                                    if r.startswith("GET / ")), start.requests)
                # ...and nowhere else, not even at first sight of the realm.
                aliased = [r for r in start.requests if "/alias.html" in r.split("\r\n")[0]]
                self.assertEqual(bool(aliased), alias_asked, start.request_lines())
                self.assertFalse([r for r in aliased if any_authorization(r)], aliased)
                asked = [r for r in other.requests if "/page.html" in r.split("\r\n")[0]]
                self.assertTrue(asked, other.request_lines())
                self.assertFalse([r for r in other.requests if any_authorization(r)])

    def test_robots_behind_the_realm(self):
        # Every path, robots.txt included, is behind the realm; robots.txt
        # is read once per agent name ("crawlmere", then "*").
        srv = self.server()
        protected(srv, "/robots.txt", "User-agent: *\nDisallow: /hidden\n")
        protected(srv, "/", '<html><a href="next.html">n</a></html>')
        protected(srv, "/next.html", "<html>next</html>")
        log = self.crawl(["DNSLookup true", 'Authorize "Members" ' + CREDENTIAL],
                         "http://localhost:%d/" % srv.port)
        self.assertIn("GET /robots.txt HTTP/1.0", srv.request_lines())
        self.assertNotIn("Authentication failed", log)
        site = os.path.join(self.env.mirror, "localhost_%d" % srv.port)
        self.assertTrue(os.path.exists(os.path.join(site, "next.html")), log[-2000:])

    def test_proxy_that_asks_for_robots_too(self):
        proxy = self.server()
        proxy_credential = base64.b64encode(b"bob:pw").decode()
        for path, body in (("/robots.txt", "User-agent: *\nDisallow:\n"),
                           ("/", "<html>via proxy</html>")):
            proxy.route(path, body=body,
                        match=lambda head: ("Proxy-authorization: Basic "
                                            + proxy_credential) in head)
            proxy.route(path, status=407, body="no",
                        headers=[("Proxy-Authenticate", 'Basic realm="Gate"')])
        target = "http://localhost:1/"
        log = self.crawl(["DNSLookup true", "ProxyHost 127.0.0.1",
                          "ProxyPort %d" % proxy.port,
                          'Proxy-Authorize "Gate" ' + proxy_credential], target)
        lines = proxy.request_lines()
        self.assertIn("GET http://localhost:1/robots.txt HTTP/1.0", lines)
        self.assertNotIn("Authentication failed", log)
        self.assertIn('Proxy-authorization: Basic ' + proxy_credential,
                      [r for r in proxy.requests if r.startswith("GET " + target + " ")][-1])


class TypedCredentialResumeTest(CredentialCase):
    def test_stays_bound_to_its_server_after_quit_and_resume(self):
        start, other = self.server(), self.server()
        typed = base64.b64encode(b"alice:right").decode()
        start.route("/", body='<html><a href="private.html">p</a>'
                              '<a href="slow.html">s</a><a href="private2.html">q</a>'
                              '<a href="%s">o</a></html>' % other.url("/page.html"))
        for path in ("/private.html", "/private2.html"):
            start.route(path, body="<html>inside</html>",
                        match=lambda head: ("Basic " + typed) in head)
            start.route(path, status=401, body="no", headers=MEMBERS)
        start.route("/slow.html", body="<html>slow</html>", delay=1.0)
        other.route("/page.html", status=401, body="no", headers=MEMBERS)
        mirror = self.env.mirror
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive true-restart",
            "LocalPath " + mirror, "Sleep 0", "DNSLookup false",
            "RestrictDepth 0", "RestrictHost false", "add " + start.url("/")])
        with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
            s.expect('Password required for realm: "Members"\n\r  Enter user name: ',
                     timeout=30)
            s.send("alice\r", expect="  Enter password: ")
            s.send("right\r")
            self.assertTrue(start.wait_for_request("GET /slow.html HTTP/1.0", timeout=20),
                            s.text()[-2000:])
            s.send("q")
            self.assertEqual(s.wait(timeout=60), 0, s.text()[-2000:])
        restart = os.path.join(mirror, "restart.cfg")
        saved = self.env.read(restart)
        self.assertIn("html " + other.url("/page.html") + "\n", saved)
        # The credential is written with the server it was typed for.
        self.assertEqual(re.findall(r"^authorize .*$", saved, re.M),
                         ['authorize http://127.0.0.1:%d/ "Members" %s' % (start.port, typed)])

        with PtySession([CRAWLMERE, restart], **self.env.session_args()) as s:
            self.assertEqual(s.wait(timeout=60), 0, s.text()[-2000:])
            out = s.output
        self.assertNotIn(b"Password required", out)
        resumed = [r for r in start.requests if r.startswith("GET /private2.html ")]
        self.assertTrue(resumed and ("Basic " + typed) in resumed[-1], start.request_lines())
        self.assertTrue(other.requests)
        self.assertFalse([r for r in other.requests if any_authorization(r)])


if __name__ == "__main__":
    unittest.main()
