"""A robots.txt answered by a redirection, against nginx on 127.0.0.1.
With RobotsRfc the redirection is followed, up to five hops, and the file
it ends at gives the server's rules; a sixth hop, a loop or another
server means no rules,
as a 4xx answer does, said once in both logs. Without the setting the
redirection is not followed, as always: no rules."""

import os
import re
import shutil
import tempfile
import unittest

from crawl_env import CrawlEnv
from nginx_server import NginxServer, find_nginx, write_site

SITE = {
    "index.html": '<html><body><a href="docs/private.html">p</a> '
                  '<a href="page.html">q</a></body></html>\n',
    "docs/private.html": "<html><body>PRIVATE</body></html>\n",
    "page.html": "<html><body>PAGE</body></html>\n",
    "rules.txt": "User-agent: *\nDisallow: /docs/\n",
}


def chain(hops, statuses=(301, 302, 307, 308, 303)):
    """/robots.txt redirected hops times, the last hop to /rules.txt."""
    names = ["/robots.txt"] + ["/hop%d.txt" % i for i in range(1, hops)] + ["/rules.txt"]
    return "".join("        location = %s { return %d %s; }\n"
                   % (names[i], statuses[i % len(statuses)], names[i + 1]) for i in range(hops))


ELSEWHERE = "        location = /robots.txt { return 301 http://127.0.0.1:$server_port/rules.txt; }\n"
LOOP = ("        location = /robots.txt { return 301 /again.txt; }\n"
        "        location = /again.txt { return 302 /robots.txt; }\n")


class RobotsRedirectionTest(unittest.TestCase):

    def setUp(self):
        if find_nginx() is None:
            self.skipTest("nginx is not installed")
        self.env = CrawlEnv()
        self.addCleanup(self.env.cleanup)
        self.root = tempfile.mkdtemp(dir=self.env.root)
        write_site(self.root, SITE)

    def crawl(self, locations, extra):
        srv = NginxServer([("localhost", self.root, locations)])
        self.addCleanup(srv.close)
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false", "Exclusion true",
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            *extra, "add http://localhost:%d/" % srv.port])
        code, out, err = self.env.run_plain(cfg, srv, timeout=120)
        self.assertEqual(code, 0, err)
        paths = [m.group(1) for m in (re.search(r'"GET (\S+) HTTP', line) for line in srv.access_log()) if m]
        return paths, self.env.read(self.env.mirror, "locindex.html"), srv.port

    def test_redirections_of_robots_txt(self):
        cases = [
            # (what, locations, RobotsRfc, rules obeyed, robots.txt files asked, log line)
            ("one hop", chain(1), True, True, ["/robots.txt", "/rules.txt"], None),
            ("five hops", chain(5), True, True,
             ["/robots.txt", "/hop1.txt", "/hop2.txt", "/hop3.txt", "/hop4.txt", "/rules.txt"], None),
            ("six hops", chain(6), True, False,
             ["/robots.txt", "/hop1.txt", "/hop2.txt", "/hop3.txt", "/hop4.txt", "/hop5.txt"],
             "was redirected more than 5 times: no rules."),
            ("a loop", LOOP, True, False, ["/robots.txt", "/again.txt"],
             "was redirected in a loop: no rules."),
            ("another server", ELSEWHERE, True, False, ["/robots.txt"],
             "was redirected to another server: no rules."),
            ("not followed without the setting", chain(1), False, False, ["/robots.txt"], None),
        ]
        for what, locations, rfc, obeyed, asked, line in cases:
            with self.subTest(what):
                paths, log, port = self.crawl(locations, ["RobotsRfc %s" % rfc])
                robots = [p for p in paths if p.endswith(".txt")]
                self.assertEqual(robots, asked, paths)
                self.assertEqual("/docs/private.html" not in paths, obeyed, paths)
                self.assertIn("/page.html", paths)
                for p in set(paths):
                    self.assertEqual(paths.count(p), 1, paths)
                if obeyed:
                    self.assertIn("<BR>robots.txt rule: Disallow http://localhost:%d/docs/\n" % port, log)
                if line is not None:
                    self.assertEqual(log.count(line), 1, log)
                    self.assertIn("<BR>robots.txt of http://localhost:%d/robots.txt %s\n" % (port, line), log)
                if not rfc:
                    self.assertNotIn("robots.txt redirected", log)
                shutil.rmtree(self.env.mirror, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
