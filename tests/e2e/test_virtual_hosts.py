"""Two sites on one address, told apart by name (name-based virtual hosts
of nginx). By default a second name that leads to an address already met
is an alias of the first server; with VirtualHosts each name is a server of
its own, with its own directory, requests and robots.txt, and names the
host restriction refuses are not looked up. Names are looked up inside a
loopback-only namespace with its own hosts file."""

import os
import tempfile
import unittest

import netns
from crawl_env import CrawlEnv
from nginx_server import NginxServer, find_nginx, write_site

HOSTS = "127.0.0.1 localhost alpha.test beta.test\n"
HERE = os.path.dirname(os.path.abspath(__file__))



def set_up(self):
    if find_nginx() is None:
        self.skipTest("nginx is not installed")
    self.env = CrawlEnv()
    self.addCleanup(self.env.cleanup)
    sites = tempfile.mkdtemp(dir=self.env.root)
    alpha, beta = os.path.join(sites, "alpha"), os.path.join(sites, "beta")
    self.srv = NginxServer([("alpha.test", alpha, ""), ("beta.test", beta, "")])
    self.addCleanup(self.srv.close)
    port = self.srv.port
    write_site(alpha, {
        "index.html": '<html><body><a href="about.html">about</a>\n'
                      '<a href="http://beta.test:%d/about.html">beta</a>\n'
                      '<a href="http://nowhere.test/x.html">gone</a>\n'
                      '</body></html>\n' % port,
        "about.html": "<html><body>ALPHA ABOUT</body></html>\n",
        "robots.txt": "User-agent: *\nDisallow: /private/\n"})
    write_site(beta, {
        "about.html": '<html><head><link rel="stylesheet" href="site.css"></head>'
                      '<body>BETA ABOUT <img src="logo.gif"></body></html>\n',
        "logo.gif": "GIF89a",
        "robots.txt": "User-agent: *\nDisallow:\n"})


class VirtualHostsTest(unittest.TestCase):

    def crawl(self, extra):
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            *extra, "add http://alpha.test:%d/" % self.srv.port])
        status, session = self.env.run_to_end(cfg, self.srv)
        self.assertEqual(status, 0, session.output[-2000:])
        return (self.env.read(self.env.mirror, "mapindex.html"),
                self.srv.access_log())

    def text(self, *parts):
        return self.env.read(self.env.mirror, *parts)

    @netns.in_namespace(HOSTS, HERE, set_up)
    def test_names_on_one_address_are_merged_by_default(self):
        remote, _ = self.crawl(["RestrictHost false"])
        port = self.srv.port
        # beta.test is taken for an alias of alpha.test: one directory.
        self.assertEqual(sorted(os.listdir(self.env.mirror)),
                         ["alpha.test_%d" % port, "locindex.html", "mapindex.html"])
        self.assertIn("Unable to resolve host: nowhere.test", remote)

    @netns.in_namespace(HOSTS, HERE, set_up)
    def test_with_virtual_hosts_each_name_keeps_its_own_site(self):
        remote, requests = self.crawl(["RestrictHost false", "VirtualHosts true"])
        port = self.srv.port
        alpha, beta = "alpha.test_%d" % port, "beta.test_%d" % port
        self.assertIn("ALPHA ABOUT", self.text(alpha, "about.html"))
        self.assertIn("BETA ABOUT", self.text(beta, "about.html"))
        self.assertEqual(self.text(beta, "logo.gif"), "GIF89a")
        # Each server's robots.txt was asked for, each document once.
        paths = [line.split('"')[1] for line in requests]
        self.assertEqual(paths.count("GET /robots.txt HTTP/1.0"), 2, requests)
        self.assertEqual(paths.count("GET /about.html HTTP/1.0"), 2, requests)
        self.assertIn("Unable to resolve host: nowhere.test", remote)

    @netns.in_namespace(HOSTS, HERE, set_up)
    def test_names_the_host_restriction_refuses_are_not_looked_up(self):
        remote, requests = self.crawl(["VirtualHosts true"])
        port = self.srv.port
        self.assertNotIn("Unable to resolve host", remote)
        self.assertIn("Total invalid servers: 0", remote)
        self.assertFalse(os.path.exists(os.path.join(self.env.mirror, "beta.test_%d" % port)))
        self.assertIn("ALPHA ABOUT", self.text("alpha.test_%d" % port, "about.html"))


if __name__ == "__main__":
    unittest.main()
