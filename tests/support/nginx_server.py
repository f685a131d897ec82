"""A real nginx (Debian's package) serving a directory on 127.0.0.1 for the
whole-program tests: it runs as the current user from a configuration the
test writes into a temporary directory, with its pid file, logs and
temporary paths there too, on a free port, and is stopped by the test.

Every request is logged, one line each, as

    CONNECTION REQUESTS "REQUEST LINE" STATUS BYTES_SENT "ACCEPT-ENCODING" "CONNECTION"

(CONNECTION is nginx's serial number of the connection, BYTES_SENT counts
head and body as sent on the wire), so a test counts connections and bytes
from the log. NginxUnavailable is raised when nginx is missing or cannot
start; tests skip then."""

import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


class NginxUnavailable(Exception):
    pass


LOG_LINE = re.compile(r'^(\d+) (\d+) "([^"]*)" (\d+) (\d+) "([^"]*)" "([^"]*)"$')


class LogEntry:
    def __init__(self, match):
        self.connection = int(match.group(1))
        self.requests_on_connection = int(match.group(2))
        self.request = match.group(3)
        self.status = int(match.group(4))
        self.bytes_sent = int(match.group(5))
        self.accept_encoding = match.group(6)
        self.connection_header = match.group(7)


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NginxServer:
    """nginx serving root. gzip: compress every answer (nginx compresses
    only answers to HTTP/1.1 requests); unframed: answers carry no length
    (a no-op substitution filter), so HTTP/1.1 answers come chunked and
    HTTP/1.0 ones end with the connection."""

    start_timeout = 20.0

    def __init__(self, root, gzip=False, unframed=False):
        if not os.path.exists(NGINX):
            raise NginxUnavailable("nginx is not installed")
        self.root = os.path.abspath(root)
        self.dir = tempfile.mkdtemp(prefix="crawlmere-nginx-")
        self.proc = None
        last_error = ""
        for _ in range(5):  # another process may take the free port first
            self.port = _free_port()
            self._write_config(gzip, unframed)
            err = open(os.path.join(self.dir, "stderr.txt"), "wb")
            self.proc = subprocess.Popen(
                [NGINX, "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf"),
                 "-e", os.path.join(self.dir, "error.log")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            err.close()
            if self._wait_listening():
                return
            last_error = self._stop_and_read_errors()
        shutil.rmtree(self.dir, ignore_errors=True)
        raise NginxUnavailable("nginx did not start: " + last_error)

    def _write_config(self, gzip, unframed):
        d = self.dir
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        user = ""
        if os.geteuid() == 0:
            # Workers would otherwise switch to an unprivileged user that
            # cannot read the test's private directories.
            user = "user %s;\n" % pwd.getpwuid(0).pw_name
        options = []
        if gzip:
            options += ["gzip on;", "gzip_min_length 1;", "gzip_types *;", "gzip_vary off;"]
        if unframed:
            options += ["sub_filter '</body>' '</body>';", "sub_filter_types *;",
                        "sub_filter_once on;"]
        conf = """%(user)sworker_processes 1;
daemon off;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 64; }
http {
  log_format crawl '$connection $connection_requests "$request" $status $bytes_sent "$http_accept_encoding" "$http_connection"';
  access_log %(d)s/access.log crawl;
  client_body_temp_path %(d)s/body;
  proxy_temp_path %(d)s/proxy;
  fastcgi_temp_path %(d)s/fastcgi;
  uwsgi_temp_path %(d)s/uwsgi;
  scgi_temp_path %(d)s/scgi;
  types { text/html html; image/gif gif; text/plain map txt; }
  default_type application/octet-stream;
  keepalive_timeout 60s;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:%(port)d;
    server_name localhost;
    root %(root)s;
    %(options)s
  }
}
""" % dict(user=user, d=d, port=self.port, root=self.root, options="\n    ".join(options))
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(conf)

    def _wait_listening(self):
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    pass
                # The probe connection is logged only when it sends a
                # request; it sent none.
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def _stop_and_read_errors(self):
        self.stop()
        text = ""
        for name in ("stderr.txt", "error.log"):
            path = os.path.join(self.dir, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    text += f.read()
        return text.strip()[-500:]

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def log(self):
        """The requests served so far, in order."""
        path = os.path.join(self.dir, "access.log")
        if not os.path.exists(path):
            return []
        entries = []
        with open(path) as f:
            for line in f:
                m = LOG_LINE.match(line.rstrip("\n"))
                if m:
                    entries.append(LogEntry(m))
        return entries

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def shutdown(self):
        """Stops nginx (the log stays readable until cleanup)."""
        self.stop()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
