"""Redirections whose target is stored under the redirecting document's own
name (nginx's answer for a directory asked without its slash, and a site
that sends http to https) are followed: the document is requested at its
new place and stored, where the redirection page used to be stored as the
document. Runs against nginx; the http to https case binds ports 80 and
443 inside a loopback-only namespace, where the names are the test's own."""

import os
import tempfile
import unittest

import netns
from crawl_env import CrawlEnv
from nginx_server import NginxServer, find_nginx, write_site
from tls_certs import make_certs

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTS = "127.0.0.1 localhost\n"



SITE = {
    "index.html": '<html><body><a href="docs">docs</a></body></html>\n',
    "docs/index.html": '<html><body>DOCS INDEX <a href="page.html">page</a></body></html>\n',
    "docs/page.html": "<html><body>DOCS PAGE</body></html>\n",
}


class RedirectTest(unittest.TestCase):

    def setUp(self):
        if find_nginx() is None:
            self.skipTest("nginx is not installed")
        self.env = CrawlEnv()
        self.addCleanup(self.env.cleanup)
        self.root = tempfile.mkdtemp(dir=self.env.root)
        write_site(self.root, SITE)

    def crawl(self, srv, start, extra=()):
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            *extra, "add " + start])
        status, session = self.env.run_to_end(cfg, srv)
        self.assertEqual(status, 0, session.output[-2000:])
        return self.env.read(self.env.mirror, "mapindex.html")

    def http_sent_to_https(self):
        """nginx on ports 80 and 443 (inside the namespace), sending every
        http request to its https twin. Returns it and the CA file."""
        certs = make_certs(os.path.join(self.env.root, "certs"))
        cert, key = certs["good"]
        srv = NginxServer([("localhost", self.root,
                            "        listen 127.0.0.1:443 ssl;\n"
                            "        ssl_certificate %s;\n        ssl_certificate_key %s;\n"
                            "        if ($scheme = http) { return 301 https://$host$request_uri; }\n"
                            % (cert, key))], port=80)
        self.addCleanup(srv.close)
        return srv, certs["ca"]

    def test_directory_without_its_slash_is_mirrored(self):
        srv = NginxServer([("localhost", self.root, "")])
        self.addCleanup(srv.close)
        remote = self.crawl(srv, "http://localhost:%d/" % srv.port)
        site = os.path.join(self.env.mirror, "localhost_%d" % srv.port)
        self.assertIn("DOCS INDEX", self.env.read(site, "docs", "index.html"))
        self.assertIn("DOCS PAGE", self.env.read(site, "docs", "page.html"))
        # The redirection stays in the logs as the link it is.
        self.assertIn("Document moved perminately to:</font> <a href=\"http://localhost:%d/docs/\">"
                      % srv.port, remote)
        requests = [line.split('"')[1] for line in srv.access_log()]
        self.assertEqual(requests.count("GET /docs/ HTTP/1.0"), 1, requests)
        self.assertEqual(requests.count("GET /docs/page.html HTTP/1.0"), 1, requests)

    @netns.in_namespace(HOSTS, HERE)
    def test_an_http_start_sent_to_https_mirrors_the_https_site(self):
        srv, ca = self.http_sent_to_https()
        self.crawl(srv, "http://localhost/", ["Https true", "CaFile " + ca])
        site = os.path.join(self.env.mirror, "localhost")
        self.assertIn('<a href="docs/index.html">', self.env.read(site, "index.html"))
        self.assertIn("DOCS PAGE", self.env.read(site, "docs", "page.html"))

    @netns.in_namespace(HOSTS, HERE)
    def test_without_https_the_redirection_page_is_what_is_stored(self):
        srv, _ = self.http_sent_to_https()
        self.crawl(srv, "http://localhost/")
        stored = self.env.read(self.env.mirror, "localhost", "index.html")
        self.assertIn("301 Moved Permanently", stored)

    @netns.in_namespace("127.0.0.1 localhost apex.test www.apex.test\n", HERE)
    def test_a_start_sent_to_another_host_makes_that_host_the_crawls_own(self):
        srv = NginxServer([("apex.test", self.root, "        return 301 http://www.apex.test:$server_port$request_uri;\n"),
                           ("www.apex.test", self.root, "")])
        self.addCleanup(srv.close)
        # VirtualHosts keeps the two names apart (else one is an alias of
        # the other and the restriction sees one server anyway).
        self.crawl(srv, "http://apex.test:%d/" % srv.port, ["VirtualHosts true"])
        site = os.path.join(self.env.mirror, "www.apex.test_%d" % srv.port)
        self.assertIn("DOCS PAGE", self.env.read(site, "docs", "page.html"))

    @netns.in_namespace("127.0.0.1 localhost apex.test www.apex.test\n", HERE)
    def test_a_start_sent_to_an_alias_of_its_server_is_mirrored(self):
        # By default www.apex.test, at apex.test's address, is an alias: its
        # documents are stored under apex.test, and asked for by their name.
        srv = NginxServer([("apex.test", self.root, "        return 301 http://www.apex.test:$server_port$request_uri;\n"),
                           ("www.apex.test", self.root, "")])
        self.addCleanup(srv.close)
        self.crawl(srv, "http://apex.test:%d/" % srv.port)
        site = os.path.join(self.env.mirror, "apex.test_%d" % srv.port)
        self.assertIn('<a href="docs', self.env.read(site, "index.html"))

    @netns.in_namespace("127.0.0.1 localhost apex.test www.apex.test\n", HERE)
    def test_a_link_to_another_host_is_still_refused(self):
        srv = NginxServer([("apex.test", self.root, ""), ("www.apex.test", self.root, "")])
        self.addCleanup(srv.close)
        write_site(self.root, {"index.html": '<a href="http://www.apex.test:%d/docs/">x</a>' % srv.port})
        self.crawl(srv, "http://apex.test:%d/" % srv.port, ["VirtualHosts true"])
        self.assertFalse(os.path.exists(os.path.join(self.env.mirror, "www.apex.test_%d" % srv.port)))


if __name__ == "__main__":
    unittest.main()
