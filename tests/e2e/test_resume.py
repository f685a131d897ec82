"""Quitting with the recovery file and resuming from it: a crawl stopped with
Q at several points and resumed each time from restart.cfg ends with the same
mirror and logs the same documents as one that was never stopped, asking the
server for every document exactly once; a resume from an older recovery
point still reaches the pages that only a document saved after it leads to.
"""

import os
import re
import shutil
import time
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from pty_run import PtySession
from scripted_server import ScriptedServer

LAST_MODIFIED = "Mon, 01 Jan 2024 00:00:00 GMT"
GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!"
       b"\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
       b"\x00\x02\x02D\x01\x00;")

# A small site four levels deep: some pages are reached from two places,
# some only through one page (/b/two.html leads alone to /b/deep/*).
SITE = {
    "/": ['a/', 'b/one.html', 'img/top.gif'],
    "/a/": ['one.html', 'two.html', '../img/a.gif'],
    "/a/one.html": ['../b/one.html', 'three.html'],
    "/a/two.html": ['three.html'],
    "/a/three.html": [],
    "/b/one.html": ['two.html', '../img/b.gif'],
    "/b/two.html": ['deep/x.html', 'deep/y.html'],
    "/b/deep/x.html": ['z.html'],
    "/b/deep/y.html": ['z.html', '../../img/a.gif'],
    "/b/deep/z.html": [],
}
IMAGES = ["/img/top.gif", "/img/a.gif", "/img/b.gif"]


def page(path, links):
    anchors = "".join(
        ('<img src="%s">' if l.endswith(".gif") else '<a href="%s">x</a>') % l
        for l in links)
    return "<html><head><title>%s</title></head><body>%s</body></html>" % (
        path, anchors)


# The pages during which Q is typed are slow to answer, so the key surely
# arrives while they are being fetched.
SLOW = {"/a/one.html", "/b/one.html", "/b/two.html", "/b/deep/y.html"}


def serve_site(srv):
    for path, links in SITE.items():
        delay = 0.4 if path in SLOW else 0
        # A conditional request for an unchanged page is answered 304.
        srv.route(path, status=304, body=b"", content_type=None,
                  match=lambda head: "If-Modified-Since:" in head)
        srv.route(path, body=page(path, links), delay=delay,
                  headers=[("Last-Modified", LAST_MODIFIED)])
    for path in IMAGES:
        srv.route(path, status=304, body=b"", content_type=None,
                  match=lambda head: "If-Modified-Since:" in head)
        srv.route(path, body=GIF, content_type="image/gif",
                  headers=[("Last-Modified", LAST_MODIFIED)])


def tree(root):
    """Every stored file of the site's mirror, by relative name, with its
    bytes; the run's own files (logs, recovery files) are left out."""
    found = {}
    for folder, _, names in os.walk(root):
        for n in names:
            full = os.path.join(folder, n)
            rel = os.path.relpath(full, root)
            if os.sep not in rel:
                continue  # logs and recovery files at the top
            with open(full, "rb") as f:
                found[rel] = f.read()
    return found


def logged_documents(log_text):
    """The documents a remote log has an entry for."""
    return set(re.findall(r'<P>\n<LI><a href="([^"]*)">&lt;Go&gt;</a> ',
                          log_text))


class ResumeTest(unittest.TestCase):
    # Settings a variant of every run adds to its configuration.
    EXTRA_CONFIG = []

    def setUp(self):
        self.env = CrawlEnv()
        self.srv = ScriptedServer()
        serve_site(self.srv)

    def tearDown(self):
        self.srv.shutdown()
        self.env.cleanup()

    def gets(self, start=0):
        return [l.split(" ")[1] for l in self.srv.request_lines()[start:]
                if l.startswith("GET ")]

    def config(self, mirror, name, interactive="false"):
        return self.env.write_config(name, [
            "User tester@example.org", "Interactive " + interactive,
            "LocalPath " + mirror, "Sleep 0", "RestrictDepth 0",
            "DNSLookup false"] + self.EXTRA_CONFIG + ["add " + self.srv.url("/")])

    def assert_asked_once_each(self, gets, whole_gets):
        """The stopped and resumed runs together asked for the documents of
        the run that was never stopped, each once."""
        self.assertEqual(sorted(gets), sorted(whole_gets))

    def run_crawl(self, cfg, quit_during=None):
        """One run; with quit_during, Q is typed while that path is being
        fetched. Returns what the terminal received."""
        start = len(self.srv.request_lines())
        with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
            if quit_during is not None:
                self.assertTrue(self.srv.wait_for_request(
                    "GET %s HTTP/1.0" % quit_during, timeout=20.0,
                    after=start), s.text()[-2000:])
                s.send("q")
            self.assertEqual(s.wait(timeout=90), 0, s.text()[-2000:])
            return s.output

    def remote_log(self, mirror):
        return self.env.read(mirror, "mapindex.html")

    def uninterrupted(self):
        mirror = os.path.join(self.env.root, "whole")
        start = len(self.srv.request_lines())
        self.run_crawl(self.config(mirror, "whole.cfg"))
        return mirror, self.gets(start), logged_documents(self.remote_log(mirror))

    def test_quit_and_resume_at_several_points(self):
        whole, whole_gets, whole_docs = self.uninterrupted()
        # Every document is asked for once in a run that is never stopped.
        self.assertEqual(sorted(whole_gets), sorted(set(whole_gets)))
        self.assertEqual(set(whole_gets), set(SITE) | set(IMAGES))

        mirror = self.env.mirror
        restart = os.path.join(mirror, "restart.cfg")
        start = len(self.srv.request_lines())
        docs = set()
        # Attended, so a resumed run would ask the starting questions if
        # it did not take the recovery file's queue instead.
        out = self.run_crawl(self.config(mirror, "run.cfg", "true-restart"),
                             quit_during="/a/one.html")
        self.assertIn("Interactive\tTRUE-RESTART\n", self.env.read(restart))
        self.assertIn(('Restart file "%s" written.' % restart).encode(), out)
        docs |= logged_documents(self.remote_log(mirror))
        for stop_at in ("/b/two.html", "/b/deep/y.html"):
            out = self.run_crawl(restart, quit_during=stop_at)
            # Resumed without a question: the queued documents go on.
            self.assertNotIn(b"Enter starting URL", out)
            self.assertIn(('Restart file "%s" written.' % restart).encode(), out)
            docs |= logged_documents(self.remote_log(mirror))
        self.run_crawl(restart)
        docs |= logged_documents(self.remote_log(mirror))

        gets = self.gets(start)
        self.assert_asked_once_each(gets, whole_gets)
        self.assertEqual(tree(mirror), tree(whole))
        self.assertEqual(docs, whole_docs)

    def test_resume_from_an_older_recovery_point(self):
        whole, _, _ = self.uninterrupted()
        mirror = self.env.mirror
        restart = os.path.join(mirror, "restart.cfg")
        older = os.path.join(self.env.root, "older.cfg")
        # The recovery point lists /b/two.html as still to be fetched.
        self.run_crawl(self.config(mirror, "run.cfg"),
                       quit_during="/b/one.html")
        self.assertIn("html " + self.srv.url("/b/two.html") + "\n",
                      self.env.read(restart))
        shutil.copy(restart, older)
        # The crawl goes on past /b/two.html (saved, its links queued) and
        # ends before those links are fetched, leaving the older point as
        # the newest one that is kept.
        self.run_crawl(restart, quit_during="/b/two.html")
        self.assertTrue(os.path.exists(os.path.join(
            mirror, "127.0.0.1_%d" % self.srv.port, "b", "two.html")))
        start = len(self.srv.request_lines())
        self.run_crawl(older)
        # /b/two.html is unchanged on the server; the pages only it leads
        # to are still reached.
        gets = self.gets(start)
        self.assertIn("/b/deep/x.html", gets)
        self.assertIn("/b/deep/z.html", gets)
        self.assertEqual(tree(mirror), tree(whole))

    def test_resume_from_a_checkpoint_after_an_exit(self):
        whole, _, _ = self.uninterrupted()
        mirror = self.env.mirror
        checkpoint = os.path.join(mirror, "restart0.cfg")
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive false",
            "LocalPath " + mirror, "Sleep 0", "RestrictDepth 0",
            "DNSLookup false", "CheckPointSeconds 1", "CheckPointNumFiles 1"] +
            self.EXTRA_CONFIG + ["add " + self.srv.url("/")])
        with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
            # The slow pages keep the crawl going past the first checkpoint;
            # then X ends it at once, without a recovery file of its own.
            deadline = time.monotonic() + 30
            while not os.path.exists(checkpoint) and time.monotonic() < deadline:
                s.read_for(0.05)
            self.assertTrue(os.path.exists(checkpoint), s.text()[-2000:])
            s.send("x")
            self.assertEqual(s.wait(timeout=60), 0)
        self.assertFalse(os.path.exists(os.path.join(mirror, "restart.cfg")))
        # The resumed run writes its own checkpoints over this one.
        visited = re.findall(r"^processed (\S+)$", self.env.read(checkpoint), re.M)
        self.assertTrue(visited)
        start = len(self.srv.request_lines())
        self.run_crawl(checkpoint)
        self.assertEqual(tree(mirror), tree(whole))
        # What the checkpoint lists as visited is not asked for again.
        gets = self.gets(start)
        for url in visited:
            self.assertNotIn(url[len(self.srv.url("")):], gets)


if __name__ == "__main__":
    unittest.main()
