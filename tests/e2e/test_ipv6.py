"""Whole runs with IPv6 on against a server on ::1: a bracketed literal is
parsed, printed and sent in Host with its brackets and gets a directory
without ":"; a name that resolves to both families reaches the server that
listens on ::1 only (tried in the order the resolver gives). Names are
looked up only inside a network namespace that holds nothing but loopback;
the tests skip when no such namespace can be made."""

import os
import unittest

import netns
from crawl_env import CrawlEnv
from loopback_server import ipv6_loopback_works
from scripted_server import ScriptedServer

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                    "..", "data", "sites", "basic")

HOSTS = "127.0.0.1 localhost\n::1 localhost dual.test\n127.0.0.1 dual.test\n"
HERE = os.path.dirname(os.path.abspath(__file__))


def in_namespace(test):
    """Runs inside a loopback-only namespace (see netns), with IPv6 on
    loopback and a fresh environment for the run."""
    @netns.in_namespace(HOSTS, HERE)
    def run(self):
        if not ipv6_loopback_works():
            self.skipTest("no IPv6 on loopback")
        self.env = CrawlEnv()
        try:
            test(self)
        finally:
            self.env.cleanup()
    run.__name__ = test.__name__
    return run


class Ipv6Test(unittest.TestCase):

    def crawl(self, start, srv, extra=(), expect_status=0):
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            *extra, "add " + start])
        status, session = self.env.run_to_end(cfg, srv)
        self.assertEqual(status, expect_status, session.output[-2000:])
        return self.env.read(self.env.mirror, "locindex.html")

    def stored(self, directory):
        top = os.path.join(self.env.mirror, directory)
        return {os.path.relpath(os.path.join(d, f), top)
                for d, _, files in os.walk(top) for f in files}

    @in_namespace
    def test_bracketed_literal(self):
        srv = ScriptedServer(root=SITE, host="::1")
        port = srv.port
        self.crawl("http://[::1]:%d/" % port, srv, ["IPv6 true"])
        self.assertTrue({"index.html", "sub/page1.html", "images/logo.gif"}
                        <= self.stored("ipv6@--1_%d" % port), os.listdir(self.env.mirror))
        self.assertIn("Host: [::1]:%d\r\n" % port, srv.requests[0])
        remote = self.env.read(self.env.mirror, "mapindex.html")
        self.assertIn('<LI><a href="http://[::1]:%d/">&lt;Go&gt;</a>' % port, remote)
        self.assertIn("<b>http://[::1]:%d/sub/page1.html</b>" % port, remote)

    @in_namespace
    def test_each_address_of_a_name_is_tried_in_turn(self):
        # dual.test names ::1 and 127.0.0.1 (the namespace's own hosts file);
        # the resolver gives ::1 first, where nothing listens, so the crawl
        # reaches the server through the next address.
        srv = ScriptedServer(root=SITE, host="127.0.0.1")
        port = srv.port
        self.crawl("http://dual.test:%d/" % port, srv, ["IPv6 true"])
        self.assertIn("sub/page1.html", self.stored("dual.test_%d" % port))
        self.assertIn("Host: dual.test:%d\r\n" % port, srv.requests[0])

    @in_namespace
    def test_with_ipv6_off_a_bracketed_literal_is_no_host(self):
        srv = ScriptedServer(root=SITE, host="::1")
        # No bracketed host is read with IPv6 off: the starting URL is a bad
        # URL, never requested, and the run cannot start.
        self.crawl("http://[::1]:%d/" % srv.port, srv, expect_status=255)
        self.assertEqual(srv.request_lines(), [])

    @in_namespace
    def test_malformed_literals_and_ports_are_never_requested(self):
        # Read as an empty host, each would be asked of the page's own server
        # on port 80: the server listens there (the namespace allows it).
        bad = ["http://[fe80::1%25lo]/a.html", "http://[:::1]/b.html", "http://[::1/c.html",
               "http://[v1.x]/d.html", "http://[::1]:99999/e.html", "http://127.0.0.1:65616/f.html",
               "http://127.0.0.1:0/g.html"]
        for ipv6 in (True, False):
            with self.subTest(ipv6=ipv6):
                self.env.cleanup()
                self.env = CrawlEnv()
                srv = ScriptedServer(host="127.0.0.1", port=80)
                srv.route("/", body="".join('<a href="%s">x</a>' % u for u in bad + ["/ok.html"]))
                srv.route("/ok.html", body="<p>ok</p>")
                local = self.crawl("http://127.0.0.1/", srv, ["IPv6 true"] if ipv6 else [])
                targets = {line.split(" ")[1] for line in srv.request_lines()}
                self.assertEqual(targets - {"/robots.txt"}, {"/", "/ok.html"})
                for url in bad:
                    self.assertIn("<font color=RED>Bad URL:</font> %s\n" % url, local)
                # The copy keeps each link as it was written.
                page = self.env.read(self.env.mirror, "127.0.0.1", "index.html")
                for url in bad:
                    self.assertIn('<a href="%s">' % url, page)


if __name__ == "__main__":
    unittest.main()
