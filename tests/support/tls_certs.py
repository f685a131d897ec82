"""Certificates for the TLS tests, made at run time with the openssl command
so that nothing kept in the tree can expire: a private CA, a server
certificate for localhost (also naming 127.0.0.1 and ::1), one for a wrong
name and one that has already expired, each signed by the CA.

Command-line use (for tests in other languages): tls_certs.py DIR makes the
files in DIR and prints nothing.
"""

import os
import ssl
import subprocess
import sys

KEY_OPTIONS = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _server_cert(directory, stem, names, days):
    with open(os.path.join(directory, stem + ".ext"), "w") as f:
        f.write("subjectAltName=%s\n" % ",".join(names))
    _openssl("req", *KEY_OPTIONS, "-keyout", stem + ".key", "-out", stem + ".csr",
             "-subj", "/CN=" + names[0].split(":", 1)[1], cwd=directory)
    _openssl("x509", "-req", "-in", stem + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", stem + ".pem", "-days", str(days),
             "-extfile", stem + ".ext", cwd=directory)


def make_certs(directory):
    """Writes the CA and the three server certificates into directory and
    returns their paths: ca, and (cert, key) pairs good, wrong_name,
    expired."""
    os.makedirs(directory, exist_ok=True)
    _openssl("req", "-x509", *KEY_OPTIONS, "-keyout", "ca.key", "-out", "ca.pem",
             "-subj", "/CN=Crawlmere Test CA", "-days", "2", cwd=directory)
    _server_cert(directory, "good", ["DNS:localhost", "IP:127.0.0.1", "IP:::1"], 2)
    _server_cert(directory, "wrong", ["DNS:wrong.example"], 2)
    _server_cert(directory, "expired", ["DNS:localhost", "IP:127.0.0.1", "IP:::1"], -1)

    def pair(stem):
        return (os.path.join(directory, stem + ".pem"), os.path.join(directory, stem + ".key"))

    return {"ca": os.path.join(directory, "ca.pem"), "good": pair("good"),
            "wrong_name": pair("wrong"), "expired": pair("expired")}


def extra_server_cert(directory, stem, names):
    """One more server certificate for the DNS names given, signed by the CA
    that make_certs wrote into directory. Returns (cert, key)."""
    _server_cert(directory, stem, ["DNS:" + name for name in names], 2)
    return (os.path.join(directory, stem + ".pem"), os.path.join(directory, stem + ".key"))


def server_context(cert, key):
    """A server-side context for one certificate, TLS 1.2 or later."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context


if __name__ == "__main__":
    make_certs(sys.argv[1])
