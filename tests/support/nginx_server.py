"""nginx on 127.0.0.1 for whole-program runs against a real server.

The test names the server blocks it needs; everything nginx writes (pid
file, logs, temporary paths, the configuration itself) lies in a directory
of its own, removed when the server stops. The port is a free one taken
just before nginx starts; a start that loses it to another process is tried
again."""

import os
import shutil
import socket
import subprocess
import tempfile
import time

CONF = """daemon off;
%(user)sworker_processes %(workers)d;
pid %(work)s/nginx.pid;
error_log %(work)s/error.log;
events { worker_connections 256; }
http {
    access_log %(access)s;
    include %(mime)s;
    default_type application/octet-stream;
    client_body_temp_path %(work)s/client_body;
    proxy_temp_path %(work)s/proxy;
    fastcgi_temp_path %(work)s/fastcgi;
    uwsgi_temp_path %(work)s/uwsgi;
    scgi_temp_path %(work)s/scgi;
%(http)s
%(servers)s
}
"""

SERVER = """    server {
        listen 127.0.0.1:%(port)d%(listen)s;
        server_name %(name)s;
        root %(root)s;
%(extra)s
    }
"""


def find_nginx():
    return shutil.which("nginx") or next(
        (p for p in ("/usr/sbin/nginx", "/usr/local/sbin/nginx")
         if os.access(p, os.X_OK)), None)


def nginx_version(binary):
    """nginx's version as a tuple of numbers, (0,) when it cannot be read."""
    try:
        out = subprocess.run([binary, "-v"], capture_output=True, text=True).stderr
        return tuple(int(n) for n in out.split("nginx/", 1)[1].split()[0].split("."))
    except (OSError, IndexError, ValueError):
        return (0,)


def tls_http2(cert, key):
    """The listen options and the server directives of a block that speaks
    TLS with HTTP/2 and HTTP/1.1 offered by ALPN: nginx 1.25.1 and later
    switch HTTP/2 on with "http2 on", earlier ones on the listen line."""
    tls = ("        ssl_certificate %s;\n        ssl_certificate_key %s;\n"
           % (cert, key))
    binary = find_nginx()
    if binary is not None and nginx_version(binary) >= (1, 25, 1):
        return " ssl", tls + "        http2 on;\n"
    return " ssl http2", tls


class NginxServer:
    """servers: (server_name, root, extra directives) for each server block,
    all on one port (a free one, or port); http: directives for the http
    block; workers: nginx worker processes; access_log: False for none (a
    benchmark's load); listen: options for every server block's listen
    line on that port (" ssl", or the options of tls_http2). shutdown() stops
    nginx (the call the e2e helpers make once the run is over); close()
    also removes its directory."""

    def __init__(self, servers, http="", port=None, workers=1, access_log=True,
                 listen=""):
        binary = find_nginx()
        if binary is None:
            raise RuntimeError("nginx is not installed")
        self.dir = tempfile.mkdtemp(prefix="crawlmere-nginx-")
        self.process = None
        mime = "/etc/nginx/mime.types"
        if not os.path.exists(mime):
            mime = os.path.join(self.dir, "mime.types")
            with open(mime, "w") as f:
                f.write("types { text/html html; image/gif gif; text/css css; }\n")
        for _ in range(5):
            self.port = port or self._free_port()
            blocks = "".join(SERVER % {"port": self.port, "name": name, "root": root,
                                       "listen": listen, "extra": extra}
                             for name, root, extra in servers)
            conf = os.path.join(self.dir, "nginx.conf")
            with open(conf, "w") as f:
                f.write(CONF % {
                    "work": self.dir, "mime": mime, "http": http, "servers": blocks,
                    "workers": workers,
                    "access": os.path.join(self.dir, "access.log") if access_log else "off",
                    # As root the workers would otherwise become a user
                    # that cannot read the test's private directories.
                    "user": "user root;\n" if os.geteuid() == 0 else ""})
            self.process = subprocess.Popen(
                [binary, "-p", self.dir + "/", "-c", conf, "-e",
                 os.path.join(self.dir, "error.log")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self._wait_listening():
                return
            self._stop()
        log = self.error_log()
        shutil.rmtree(self.dir, ignore_errors=True)
        raise RuntimeError("nginx did not start:\n" + log)

    @staticmethod
    def _free_port():
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def _wait_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def error_log(self):
        try:
            with open(os.path.join(self.dir, "error.log")) as f:
                return f.read()
        except OSError:
            return ""

    def access_log(self):
        """The requests nginx has logged so far, one line each (it writes
        each line when the answer is done)."""
        try:
            with open(os.path.join(self.dir, "access.log")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def _stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def shutdown(self):
        self._stop()

    def close(self):
        self._stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def write_site(root, files):
    """Writes files (relative name -> text) under root, making directories."""
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
