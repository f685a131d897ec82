"""Whole runs over https against nginx with HTTP/2 on: the fixture site
(with many more pages and a large file) gives the same tree, saved bytes,
file times, logs, update, server and status records and standard output
with Http2 off and on, one stream at a time or many; the status records
differ only in what HTTP/2 changes (the status line, fields of the
connection). nginx logs every document once, over HTTP/2.0. A server
without h2 is spoken to over HTTP/1.x as before."""

import os
import re
import shutil
import socket
import tempfile
import time
import unittest

from crawl_env import CrawlEnv
from nginx_server import NginxServer, write_site
from tls_certs import make_certs

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                    "..", "data", "sites", "basic")
PAGES = 120
LARGE = 3 * 1024 * 1024 + 17


def normalised(text, root, port):
    """Run-dependent texts replaced: clock texts, the run's directory and
    the server's port."""
    text = text.replace(root, "ROOT").replace(str(port), "PORT")
    text = re.sub(r"(Downloads from|Remote site\(s\) mapping from) "
                  r"\d\d:\d\d:\d\d on [A-Za-z]+, \d\d [A-Za-z]+ \d{4}",
                  r"\1 TIME", text)
    text = re.sub(r"Total elapsed time: \d\d+:\d\d:\d\d", "Total elapsed time: ELAPSED", text)
    text = re.sub(r"^DOWNLOAD_TIME \d+$", "DOWNLOAD_TIME T", text, flags=re.M)
    return re.sub(r"^(META )?Date: .*$", r"\1Date: DATE", text, flags=re.M | re.I)


def without_protocol(text):
    """What the protocol alone decides taken out: the status line's version
    and reason, the fields of an HTTP/1.x connection, the case of field
    names, and the sizes that count the answer's head with its body."""
    text = re.sub(r"^(META )?HTTP/(1\.[01]|2) (\d\d\d).*$", r"\1HTTP \3", text, flags=re.M)
    text = re.sub(r"^(META )?(Connection|Keep-Alive): .*\n", "", text, flags=re.M | re.I)
    text = re.sub(r"^META ([\w-]+):", lambda m: "META " + m.group(1).lower() + ":", text, flags=re.M)
    text = re.sub(r"\(\d+ bytes\)", "(N bytes)", text)
    text = re.sub(r"^SIZE \d+$", "SIZE N", text, flags=re.M)
    return re.sub(r"Total bytes retrieved: \d+ \([\d.]+[KMG]?\)", "Total bytes retrieved: N", text)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Http2Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="crawlmere-h2-")
        cls.certs = make_certs(os.path.join(cls.work, "certs"))
        cls.site = os.path.join(cls.work, "site")
        shutil.copytree(SITE, cls.site)
        links = "".join('<a href="p%03d.html">page %d</a>\n' % (i, i) for i in range(PAGES))
        files = {"many/index.html": "<html><body>\n%s<a href=\"big.bin\">big</a></body></html>\n" % links,
                 "moved.html": "", "based.html": "<html><body><a href=\"sub/page2.html\">2</a></body></html>\n"}
        for i in range(PAGES):
            files["many/p%03d.html" % i] = ("<html><body><p>%s</p><a href=\"p%03d.html\">next</a>"
                                            "</body></html>\n" % ("text %d " % i * (i * 7 % 300), (i + 1) % PAGES))
        write_site(cls.site, files)
        with open(os.path.join(cls.site, "many", "big.bin"), "wb") as f:
            f.write(bytes((i * 31 + 7) % 251 for i in range(LARGE)))
        with open(os.path.join(cls.site, "index.html"), "a") as f:
            f.write('<a href="/many/">many</a>\n')
        # nginx gives the files the times of the fixture.
        stamp = 1_000_000_000
        for dirpath, _, names in os.walk(cls.site):
            for name in names:
                os.utime(os.path.join(dirpath, name), (stamp, stamp))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.envs = []

    def tearDown(self):
        for env in self.envs:
            env.cleanup()

    def start_nginx(self, http2):
        """nginx serving the site over https (port self.tls_port), with h2
        offered by ALPN or not."""
        cert, key = self.certs["good"]
        self.tls_port = free_port()
        extra = ("        listen 127.0.0.1:%d ssl%s;\n        ssl_certificate %s;\n"
                 "        ssl_certificate_key %s;\n"
                 "        location = /moved.html { return 302 https://127.0.0.1:%d/sub/page2.html; }\n"
                 "        location = /secret/private.html { return 401; }\n"
                 % (self.tls_port, " http2" if http2 else "", cert, key, self.tls_port))
        srv = NginxServer([("localhost", self.site, extra)], http="    http2_max_concurrent_streams 64;\n"
                          if http2 else "")
        self.addCleanup(srv.close)
        return srv

    def crawl(self, srv, lines):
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
            "Sleep 0", "RestrictDepth 0", "DNSLookup false", "Command_pipe " + pipe_script,
            "Https TRUE", "CaFile " + self.certs["ca"], "Http11 TRUE", "KeepAlive TRUE", *lines,
            "add https://127.0.0.1:%d/" % self.tls_port])
        before = len(srv.access_log())
        started = time.time()
        proc, out, err = env.start_plain([cfg])
        status = proc.wait(timeout=120)
        port = self.tls_port
        result = {"status": status, "stdout": normalised(env.read(out), env.root, port),
                  "stderr": env.read(err)}
        for dirpath, _, names in os.walk(env.mirror):
            for name in names:
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, env.mirror).replace(str(port), "PORT")
                data = env.read(path, mode="rb")
                if name.endswith("index.html") and dirpath == env.mirror or rel == "update.cfg":
                    result[rel] = normalised(data.decode("latin-1"), env.root, port)
                else:
                    mtime = int(os.stat(path).st_mtime)
                    result[rel] = (data.replace(env.root.encode(), b"ROOT"),
                                   "during the run" if mtime >= int(started) - 1 else mtime)
        for path in (servers, pipe_file):
            result[os.path.basename(path)] = (normalised(env.read(path), env.root, port)
                                              if os.path.exists(path) else None)
        # nginx writes a request's line when its answer is done: wait for
        # the lines of every document the run stored or was refused.
        log = srv.access_log()[before:]
        return result, log

    def assertSameRun(self, a, b, text=lambda t: t):
        """The runs a and b gave the same results; text normalises the texts
        (logs, standard output, status records) before they are compared."""
        self.assertEqual(a["status"], 0, a["stderr"] + a["stdout"][-2000:])
        self.assertEqual(sorted(a), sorted(b))
        for name in a:
            if isinstance(a[name], str):
                self.assertEqual(text(b[name]), text(a[name]), name)
            else:
                self.assertEqual(b[name], a[name], name)

    @staticmethod
    def requests(log):
        """(method, path, protocol) of each access log line."""
        found = []
        for line in log:
            m = re.search(r'"([A-Z]+) (\S+) (HTTP/[\d.]+)"', line)
            if m:
                found.append(m.groups())
        return found

    def test_same_run_with_http2_off_and_on(self):
        srv = self.start_nginx(http2=True)
        off, off_log = self.crawl(srv, ["Http2 FALSE"])
        serial, serial_log = self.crawl(srv, ["Http2 TRUE", "Http2Streams 1"])
        many, many_log = self.crawl(srv, ["Http2 TRUE"])
        self.assertIn("127.0.0.1_PORT/many/p119.html", off)
        self.assertEqual(len(off["127.0.0.1_PORT/many/big.bin"][0]), LARGE)
        # One stream at a time or many: the very same run, status records too.
        self.assertSameRun(serial, many)
        # HTTP/1.1 or HTTP/2: the same but for what the protocol decides.
        self.assertSameRun(off, many, without_protocol)
        self.assertIn("META HTTP/2 200\n", many["pipe.txt"])
        off_requests = self.requests(off_log)
        self.assertTrue(off_requests and all(r[2] == "HTTP/1.1" for r in off_requests), off_log)
        for log in (serial_log, many_log):
            got = self.requests(log)
            self.assertTrue(all(r[2] == "HTTP/2.0" for r in got), log)
            # Every document requested once, the same ones as over HTTP/1.1.
            self.assertEqual(sorted(got), sorted((m, p, "HTTP/2.0") for m, p, _ in off_requests))

    def test_server_without_h2_is_spoken_to_as_before(self):
        srv = self.start_nginx(http2=False)
        off, off_log = self.crawl(srv, ["Http2 FALSE"])
        on, on_log = self.crawl(srv, ["Http2 TRUE"])
        self.assertSameRun(off, on)
        self.assertEqual(sorted(self.requests(on_log)), sorted(self.requests(off_log)))
        self.assertTrue(all(r[2] == "HTTP/1.1" for r in self.requests(on_log)))


if __name__ == "__main__":
    unittest.main()
