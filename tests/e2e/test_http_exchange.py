"""An unattended crawl against the scripted server: the exact requests it
receives, and what the applications and the status program are given."""

import os
import unittest

from crawl_env import CrawlEnv
from scripted_server import ScriptedServer

INDEX = (b'<html><head><title>Top</title></head><body>'
         b'<a href="a.html">a</a></body></html>')
PAGE_A = b"<html><body>page a</body></html>"


class HttpExchangeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = env = CrawlEnv()
        cls.work = env.cwd
        srv = ScriptedServer(server_name="Scripted/1.0")
        srv.route("/", body=INDEX)
        srv.route("/a.html", body=PAGE_A)
        cls.port = srv.port
        cls.start = srv.url("/")
        status_file = os.path.join(env.root, "status.txt")
        cls.status_file = status_file
        cls.copy_file = os.path.join(env.root, "copy.bin")
        cls.html_file = os.path.join(env.root, "html.txt")
        cls.name_file = os.path.join(env.root, "name.txt")
        cfg = env.write_config("run.cfg", [
            "User tester@example.org",
            "Interactive false",
            "LocalPath " + env.mirror,
            "Sleep 0",
            "RestrictDepth 0",
            "DNSLookup false",
            "Command_pipe cat > " + status_file,
            "Command_html echo %u >> " + cls.html_file,
            "Command_pattern */a.html f=%F; cp $f " + cls.copy_file +
            "; echo $f > " + cls.name_file,
            "add " + cls.start,
        ])
        cls.status, session = env.run_to_end(cfg, srv)
        cls.output = session.output
        cls.requests = srv.requests

    @classmethod
    def tearDownClass(cls):
        cls.env.cleanup()

    def test_run_ends_normally(self):
        self.assertEqual(self.status, 0, self.output[-2000:])

    def test_requests_are_exact(self):
        host = "Host: 127.0.0.1:%d\r\n" % self.port
        common = ("Accept: */*\r\n"
                  "User-Agent: Crawlmere/3.800 for RedHat Linux\r\n")
        self.assertIn("GET / HTTP/1.0\r\n" + common + host +
                      "From: tester@example.org\r\n\r\n", self.requests)
        self.assertIn("GET /a.html HTTP/1.0\r\n" + common +
                      "Referer: " + self.start + "\r\n" + host +
                      "From: tester@example.org\r\n\r\n", self.requests)

    def test_pattern_application_gets_the_url_and_the_whole_answer(self):
        copy = self.env.read(self.copy_file, mode="rb")
        self.assertTrue(copy.startswith(
            ("http://127.0.0.1:%d/a.html\nHTTP/1.0 200 OK\r\n" % self.port)
            .encode()), copy)
        self.assertTrue(copy.endswith(b"\r\n\r\n" + PAGE_A), copy)
        # The private copy is gone once the command has ended.
        name = self.env.read(self.name_file).strip()
        self.assertIn("/clmr", name)
        self.assertFalse(os.path.exists(name))

    def test_html_application_runs_per_document(self):
        lines = self.env.read(self.html_file).splitlines()
        self.assertEqual(sorted(lines), sorted([self.start, self.start + "a.html"]))

    def test_status_program_sees_records_in_order(self):
        lines = self.env.read(self.status_file).splitlines()
        self.assertEqual(lines[0].split(" ")[0], "INDEX")
        self.assertEqual(lines[-1], "END")
        url_a = self.start + "a.html"
        at = lines.index("URL " + url_a)
        self.assertTrue(lines[at + 1].startswith("SIZE "))
        self.assertTrue(lines[at + 2].startswith("DOWNLOAD_TIME "))
        self.assertEqual(lines[at + 3], "META HTTP/1.0 200 OK")
        metas = []
        i = at + 3
        while lines[i].startswith("META "):
            metas.append(lines[i])
            i += 1
        self.assertIn("META Server: Scripted/1.0", metas)
        self.assertTrue(lines[i].startswith("FILE "), lines[i])
        self.assertIn("LINK " + url_a, lines)
        self.assertLess(lines.index("LINK " + url_a), at)


if __name__ == "__main__":
    unittest.main()
