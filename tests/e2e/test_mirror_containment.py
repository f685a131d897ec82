"""Links built to escape the mirror or to take the names of the program's
own files: the crawl stores what it retrieves under LocalPath only, and the
logs, the update file and the recovery files stay what they are.

The test server acts as a proxy, so any host name can be used without a
name look-up. The mirror lies several directories deep inside the test's
temporary directory, which is listed whole after the run.
"""

import os
import stat
import tempfile
import time
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from hostile_server import HostileServer, MeasuredSession, html_response

MEMORY_BOUND = 200 * 1024 * 1024
OLD_CHECKPOINT = b"# a checkpoint written by an earlier run\n"


def escape_links(token):
    """(link, what it tries) pairs; every file name carries the token."""
    deep = "/".join(["d" * 200] * 40)        # beyond PATH_MAX in total
    return [
        ("../../../../../../../../../%s-dots.html" % token, "dot segments"),
        ("/a/../../../../%s-abs.html" % token, "dot segments after a root"),
        ("/%%2e%%2e/%%2e%%2e/%%2e%%2e/%s-pct.html" % token, "encoded dots"),
        ("/%%2E%%2E%%2F%%2E%%2E%%2F%s-pct2.html" % token, "encoded slashes"),
        ("/..\\..\\..\\..\\%s-bs.html" % token, "backslashes"),
        ("..\\..\\..\\..\\..\\%s-bs2.html" % token, "relative backslashes"),
        ("http://../%s-host.html" % token, "host .."),
        ("http://./%s-host2.html" % token, "host ."),
        ("http://..\\..\\..\\..\\/%s-host3.html" % token, "host of backslashes"),
        ("http://%%2e%%2e/%s-host4.html" % token, "encoded host .."),
        ("//../../../../%s-net.html" % token, "network path"),
        ("file:///tmp/%s-file.html" % token, "file URL"),
        ("/%s-nul%%00x.html" % token, "encoded NUL"),
        ("/%s-ctl\x01\x1b[31m.html" % token, "control characters"),
        ("/%s-tab\tx.html" % token, "tab"),
        ("/%s-%s.html" % (token, "L" * 300), "name above NAME_MAX"),
        ("/%s/%s-deep.html" % (deep, token), "path above PATH_MAX"),
        ("http://locindex.html/", "local log"),
        ("http://mapindex.html/", "remote log"),
        ("http://update.cfg/", "update file"),
        ("http://restart.cfg/", "recovery file"),
        ("http://RESTART0.CFG/", "checkpoint file"),
        ("http://restart9.cfg/x.html", "checkpoint file"),
        ("/locindex.html", "log name inside a server"),
        ("/restart.cfg", "recovery name inside a server"),
    ]


class MirrorContainmentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = env = CrawlEnv()
        cls.token = "escape" + os.path.basename(env.root).replace("-", "")
        cls.mirror = os.path.join(env.root, "d1", "d2", "d3", "mirror")
        os.makedirs(cls.mirror)
        # A checkpoint of an earlier run lies in the mirror already.
        with open(os.path.join(cls.mirror, "restart0.cfg"), "wb") as f:
            f.write(OLD_CHECKPOINT)
        cls.tmp_before = set(os.listdir(tempfile.gettempdir()))
        cls.root_before = set(os.listdir("/"))
        srv = HostileServer()
        links = escape_links(cls.token)
        body = "<html><head><title>Links</title></head><body>\n%s\n" \
               '<a href="/last.html">last</a></body></html>' % "\n".join(
                   '<a href="%s">%s</a>' % (link, what) for link, what in links)
        srv.page("/", body)
        srv.fallback(lambda conn, req, stop: conn.sendall(html_response(
            "<html><body>stored</body></html>")))
        last_seen = {}

        def last(conn, req, stop):
            last_seen["at"] = time.monotonic()
            stop.wait(1.0)   # time for the quit key to arrive
            conn.sendall(html_response(
                '<html><body><a href="/more.html">more</a></body></html>'))
        srv.handle("/last.html", last)
        cls.srv = srv
        cfg = env.write_config("run.cfg", [
            "User tester@example.org",
            "Interactive false",
            "LocalPath " + cls.mirror,
            "RemoteMapping true",
            "Update-File true",
            "Sleep 0",
            "RestrictDepth 3",
            "RestrictHost false",
            "DNSLookup false",
            "ProxyHost 127.0.0.1",
            "ProxyPort %d" % srv.port,
            "add http://start.test/",
        ])
        try:
            with MeasuredSession([CRAWLMERE, cfg], **env.session_args()) as s:
                end = time.monotonic() + 60
                while "at" not in last_seen and time.monotonic() < end:
                    s.read_for(0.1)
                # Quit after this page: the recovery file is written, with
                # the page it links still to do.
                s.send("Q")
                cls.status = s.wait(timeout=60)
                cls.output = bytes(s.output)
                cls.peak = s.peak_rss_bytes
        finally:
            srv.shutdown()
        cls.requests = [r.target for r in srv.requests]

    @classmethod
    def tearDownClass(cls):
        cls.env.cleanup()

    def tree(self, top):
        found = []
        for dirpath, dirs, files in os.walk(top):
            for name in dirs + files:
                found.append(os.path.join(dirpath, name))
        return found

    def test_run_ends_with_the_quit_key(self):
        self.assertEqual(self.status, 0, self.output[-2000:])
        self.assertLess(self.peak, MEMORY_BOUND)
        self.assertIn("/last.html", [t.split("start.test", 1)[-1]
                                     for t in self.requests])

    def test_nothing_is_written_outside_the_mirror(self):
        outside = [p for p in self.tree(self.env.root)
                   if not p.startswith(self.mirror + os.sep) and p != self.mirror]
        expected = {os.path.join(self.env.root, p) for p in (
            "home", "etc", "work", "work/run.cfg", "d1", "d1/d2", "d1/d2/d3")}
        self.assertEqual(set(outside), expected)
        new_in_tmp = set(os.listdir(tempfile.gettempdir())) - self.tmp_before
        self.assertEqual([n for n in new_in_tmp if self.token in n], [])
        self.assertEqual(set(os.listdir("/")) - self.root_before, set())

    def test_every_stored_name_is_plain_and_inside_the_mirror(self):
        real_mirror = os.path.realpath(self.mirror)
        stored = self.tree(self.mirror)
        self.assertTrue(any(self.token in p for p in stored))
        for path in stored:
            self.assertTrue(os.path.realpath(path).startswith(real_mirror + os.sep), path)
            self.assertFalse(os.path.islink(path), path)
            name = os.path.basename(path)
            self.assertNotIn(name, (".", ".."))
            self.assertLessEqual(len(name.encode()), 255)
            self.assertFalse(any(c in name for c in "\\\x00\x01\x1b\t"), repr(name))

    def test_the_program_files_keep_their_names_and_contents(self):
        def regular(name):
            path = os.path.join(self.mirror, name)
            self.assertTrue(stat.S_ISREG(os.lstat(path).st_mode), name)
            return self.env.read(path)
        for log in ("locindex.html", "mapindex.html"):
            text = regular(log)
            self.assertTrue(text.startswith("<html>\n"), log)
            self.assertTrue(text.endswith("</body>\n</html>\n"), log)
        self.assertIn("# File configurations", regular("update.cfg"))
        recovery = regular("restart.cfg")
        self.assertIn("LocalPath", recovery)
        self.assertIn("http://start.test/more.html", recovery)
        self.assertEqual(self.env.read(self.mirror, "restart0.cfg", mode="rb"),
                         OLD_CHECKPOINT)

    def test_server_directories_named_like_program_files_are_set_apart(self):
        top = set(os.listdir(self.mirror))
        for name in ("locindex.html", "mapindex.html", "update.cfg",
                     "restart.cfg", "RESTART0.CFG", "restart9.cfg"):
            self.assertIn(name + "@", top)
        self.assertTrue(os.path.isfile(os.path.join(
            self.mirror, "restart.cfg@", "index.html")))
        self.assertTrue(os.path.isfile(os.path.join(
            self.mirror, "restart9.cfg@", "x.html")))
        # Below a server directory those names are ordinary.
        self.assertTrue(os.path.isfile(os.path.join(
            self.mirror, "start.test", "locindex.html")))


if __name__ == "__main__":
    unittest.main()
