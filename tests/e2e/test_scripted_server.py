"""The scripted test server that the other tests rely on."""

import os
import socket
import tempfile
import unittest

from scripted_server import ScriptedServer


def exchange(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
        c.sendall(request)
        data = b""
        while True:
            chunk = c.recv(65536)
            if not chunk:
                return data
            data += chunk


class ScriptedServerTest(unittest.TestCase):
    def test_records_the_exact_request_head(self):
        request = (b"GET /a HTTP/1.0\r\nAccept: */*\r\n"
                   b"authorization: Basic dXNlcjpwYXNz\r\n\r\n")
        with ScriptedServer() as srv:
            srv.route("/a", body="x")
            exchange(srv.port, request)
            self.assertTrue(srv.wait_for_requests(1))
            self.assertEqual(srv.requests, [request.decode("latin-1")])
            self.assertEqual(srv.request_lines(), ["GET /a HTTP/1.0"])

    def test_routes_in_order_with_counts_raw_bytes_and_challenges(self):
        with ScriptedServer() as srv:
            srv.route("/r", status=401, times=1,
                      headers={"WWW-Authenticate": 'Basic realm="area"'})
            srv.route("/r", body="granted")
            srv.route("/raw", raw=b"HTTP/1.0 200 OK\r\n\r\n\x00\xff")
            first = exchange(srv.port, b"GET /r HTTP/1.0\r\n\r\n")
            second = exchange(srv.port, b"GET /r HTTP/1.0\r\n\r\n")
            raw = exchange(srv.port, b"GET /raw HTTP/1.0\r\n\r\n")
        self.assertTrue(first.startswith(b"HTTP/1.0 401 Unauthorized\r\n"))
        self.assertIn(b'\r\nWWW-Authenticate: Basic realm="area"\r\n', first)
        self.assertTrue(second.endswith(b"\r\n\r\ngranted"))
        self.assertEqual(raw, b"HTTP/1.0 200 OK\r\n\r\n\x00\xff")

    def test_proxy_style_target_and_head_requests(self):
        with ScriptedServer() as srv:
            srv.route("/p", body="body")
            answer = exchange(srv.port,
                              b"HEAD http://www.example.org/p HTTP/1.0\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.0 200 OK\r\n"))
        self.assertTrue(answer.endswith(b"\r\n\r\n"))

    def test_serves_files_and_never_outside_its_root(self):
        with tempfile.TemporaryDirectory() as root:
            os.mkdir(os.path.join(root, "site"))
            with open(os.path.join(root, "site", "index.html"), "w") as f:
                f.write("<html>home</html>")
            with open(os.path.join(root, "secret.txt"), "w") as f:
                f.write("secret")
            with ScriptedServer(root=os.path.join(root, "site")) as srv:
                home = exchange(srv.port, b"GET / HTTP/1.0\r\n\r\n")
                escape = exchange(srv.port,
                                  b"GET /../secret.txt HTTP/1.0\r\n\r\n")
                missing = exchange(srv.port, b"GET /nope HTTP/1.0\r\n\r\n")
        self.assertTrue(home.endswith(b"<html>home</html>"))
        self.assertIn(b"Last-Modified: ", home)
        self.assertNotIn(b"secret", escape)
        self.assertTrue(missing.startswith(b"HTTP/1.0 404"))


if __name__ == "__main__":
    unittest.main()
