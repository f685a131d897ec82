"""nginx set up the way real sites are, for the whole-run test of today's
servers and for its benchmark against wget: each set-up is a list of
server blocks on ports 80 and 443 of 127.0.0.1 and a starting URL. They
need a loopback-only network namespace whose hosts file holds HOSTS (the
ports and names are those of real sites)."""

import gzip
import os
import shutil

import nginx_server
from tls_certs import extra_server_cert

HOSTS = "127.0.0.1 localhost site.test apex.test www.apex.test alpha.test beta.test cdn.test\n"
# The status and the host name the request named come last, after the
# request line's own spaces.
LOG = "    log_format bench '$connection $bytes_sent $request $status $host';\n"
# A record whose Disallow comes after lines the oldest readers did not know.
ROBOTS = "User-agent: *\nCrawl-delay: 0\nAllow: /d0000/\nDisallow: /d0000/p00003.html\nDisallow: /d0001/\n"


class Setup:
    """http: directives for nginx's http block (a limit_req zone)."""
    def __init__(self, name, servers, start, wget_args=(), crawlmere_lines=(), http=""):
        self.name, self.servers, self.start = name, servers, start
        self.wget_args, self.crawlmere_lines = list(wget_args), list(crawlmere_lines)
        self.http = http


def build_sites(work, pages, generate):
    """The site (under /docs of its document root too), a second small site
    and a gzip-encoded copy of the first, made with generate(root, n,
    seed=...). Returns (site, other, gz)."""
    site = os.path.join(work, "docroot", "docs")
    generate(site, pages)
    # The pages name their images from the server's root.
    os.symlink(os.path.join(site, "img"), os.path.join(work, "docroot", "img"))
    with open(os.path.join(site, "robots.txt"), "w") as f:
        f.write(ROBOTS)
    other = os.path.join(work, "other")
    generate(other, 20, seed=2)
    with open(os.path.join(site, "index.html"), "a") as f:
        f.write('<a href="http://beta.test/index.html">beta</a>\n')
    gz = os.path.join(work, "gz")
    shutil.copytree(site, gz, symlinks=True)
    for d, _, files in os.walk(gz):
        for name in files:
            if name.endswith(".html"):
                path = os.path.join(d, name)
                with open(path, "rb") as f, gzip.open(path + ".gz", "wb") as g:
                    g.write(f.read())
    return site, other, gz


def setups(site, other, gz, certs):
    """The set-ups, in the order of the table they are reported in."""
    cert, key = extra_server_cert(os.path.dirname(certs["ca"]), "site", ["site.test"])
    tls = ("        listen 127.0.0.1:443 ssl;\n        ssl_certificate %s;\n"
           "        ssl_certificate_key %s;\n" % (cert, key))
    return [
        Setup("http to https", [("site.test", site, tls + "        if ($scheme = http) "
                                 "{ return 301 https://$host$request_uri; }\n")],
              "http://site.test/"),
        Setup("directory without slash", [("site.test", os.path.dirname(site), "")],
              "http://site.test/docs"),
        Setup("apex to www", [("apex.test", site, "        return 301 http://www.apex.test$request_uri;\n"),
                              ("www.apex.test", site, "")],
              "http://apex.test/", ["-H", "-Dapex.test,www.apex.test"]),
        Setup("two sites, one address", [("alpha.test", site, ""), ("beta.test", other, "")],
              "http://alpha.test/", ["-H", "-Dalpha.test,beta.test"], ["RestrictHost false"]),
        Setup("gzip unasked", [("site.test", gz, "        gzip_static always;\n")],
              "http://site.test/", ["--compression=auto"]),
        Setup("gzip on", [("site.test", site, "        gzip on;\n        gzip_types text/css;\n")],
              "http://site.test/", ["--compression=auto"]),
        Setup("robots Allow/Crawl-delay", [("site.test", site, "")], "http://site.test/"),
        Setup("refused start", [("site.test", site, "")], "http://site.test:81/"),
    ]


def count_documents(root):
    """Files under the server directories (the logs at the top are not)."""
    total = 0
    for entry in os.listdir(root):
        path = os.path.join(root, entry)
        if os.path.isdir(path):
            total += sum(len(files) for _, _, files in os.walk(path))
    return total


def served(srv):
    """(bytes sent, connections) from the access log of the crawl."""
    sent, connections = 0, set()
    for line in srv.access_log():
        parts = line.split(" ", 2)
        if len(parts) >= 2 and parts[1].isdigit():
            connections.add(parts[0])
            sent += int(parts[1])
    return sent, len(connections)


def start_nginx(setup, work):
    log = os.path.join(work, "access.log")
    if os.path.exists(log):
        os.remove(log)
    servers = [(name, root, extra + "        access_log %s bench;\n" % log)
               for name, root, extra in setup.servers]
    srv = nginx_server.NginxServer(servers, http=LOG + setup.http, port=80)

    def access_log():
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return f.read().splitlines()

    srv.access_log = access_log
    return srv


