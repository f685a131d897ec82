"""Every key command typed into an attended crawl on a terminal: the exact
text each one writes and what it does to the crawl. The run is attended
(message boxes wait for a key) but asks no starting questions: a restart
mode with the site's first page given by an "add" line.

Keys typed while a page is being fetched wait in the terminal until the
program looks at the keyboard; the slow routes of the fixture site give the
test a page that is surely still being fetched when the key arrives.
"""

import base64
import os
import unittest

from crawl_env import CRAWLMERE, CrawlEnv
from pty_run import PtySession
from scripted_server import ScriptedServer

BOX_OPEN = "\n\r-----------------------------------------  \n\rInformation:\n\r\n\r"
BOX_CLOSE = "\n\r[Press enter to continue]\n\r-----------------------------------------"
BOX_ERASE = "\r\x1b[K\x1b[1A" * 6

HELP = ("\n\rKey commands:\n\r"
        " ? H h    this Help menu\n\r"
        " A        Add a new URL to process\n\r"
        " D        change maximum Depth\n\r"
        " I        User Interrupt (don't continue retrieving or processing)\n\r"
        " L        List known restrictions\n\r"
        " LA       List and add Allow restriction\n\r"
        " LD       List and add Deny restriction\n\r"
        " LR       List and Remove restriction\n\r"
        " N        Toggle hostname (DNS) lookups (currently disabled)\n\r"
        " R        Restart current URL processing\n\r"
        " S        change Sleep interval\n\r"
        " V        view all URLs to process\n\r"
        " W        wait/pause after network access completes (disabled)\n\r"
        " Q        Quit after processing current page (saves restart.cfg)\n\r"
        " X        Exit now\n\r")


def box(message):
    return BOX_OPEN + message + BOX_CLOSE


class KeyCommandTest(unittest.TestCase):
    """A chain of slow pages, / -> /p1.html -> ... -> /p6.html -> /end.html:
    one command is typed while each page is fetched. A command ends by
    discarding keys typed ahead, so the next key is typed only once the
    next page has been asked for."""

    def setUp(self):
        self.env = CrawlEnv()
        self.srv = ScriptedServer()
        chain = ["/"] + ["/p%d.html" % i for i in range(1, 7)] + ["/end.html"]
        for here, there in zip(chain, chain[1:]):
            # Keys are typed during the first four pages only.
            self.srv.route(here, delay=0.3 if chain.index(here) < 4 else 0,
                           body='<html><a href="%s">next</a></html>' % there[1:])
        self.srv.route("/end.html", body="<html>end</html>")
        self.srv.route("/extra.html", body="<html>extra</html>")

    def tearDown(self):
        self.srv.shutdown()
        self.env.cleanup()

    def session(self, *extra, interactive="true-restart"):
        cfg = self.env.write_config("run.cfg", [
            "User tester@example.org", "Interactive " + interactive,
            "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
            "DNSLookup false"] + list(extra) + ["add " + self.srv.url("/")])
        return PtySession([CRAWLMERE, cfg], **self.env.session_args())

    def during(self, path):
        """Waits until the page is being fetched."""
        self.assertTrue(self.srv.wait_for_request("GET %s HTTP/1.0" % path, timeout=20.0))

    def gets(self):
        return [l.split(" ")[1] for l in self.srv.request_lines()
                if l.startswith("GET ")]

    def log(self, name="locindex.html"):
        return self.env.read(self.env.mirror, name)

    def stored(self, name):
        return os.path.exists(os.path.join(
            self.env.mirror, "127.0.0.1_%d" % self.srv.port, name))

    def finish(self, s):
        self.assertEqual(s.wait(timeout=60), 0, s.text()[-2000:])
        return s.text()

    def test_help_in_either_case_pauses_until_a_key(self):
        with self.session() as s:
            self.during("/")
            s.send("h", expect=HELP + box("System paused."))
            # The box holds the crawl until a key comes.
            s.read_for(1.0)
            self.assertNotIn("/p1.html", self.gets())
            s.send("k", expect=BOX_ERASE)
            self.during("/p1.html")
            s.send("?", expect=HELP + box("System paused."))
            s.send("\r", expect=BOX_ERASE)
            self.during("/p2.html")
            s.send("H", expect=HELP + box("System paused."))
            s.send(" ", expect=BOX_ERASE)
            out = self.finish(s)
        self.assertEqual(out.count(HELP), 3)
        self.assertIn("/end.html", self.gets())

    def test_other_keys_show_the_pause_box(self):
        with self.session() as s:
            self.during("/")
            s.send("z", expect=box("System Paused."))
            s.read_for(1.0)
            self.assertNotIn("/p1.html", self.gets())
            s.send("\r", expect=BOX_ERASE)
            self.during("/p1.html")
            s.send("7", expect=box("System Paused."))
            s.send("\r", expect=BOX_ERASE)
            self.finish(s)
        self.assertIn("/end.html", self.gets())

    def test_depth_limits_the_links_found_after_it(self):
        with self.session() as s:
            self.during("/")
            s.send("D", expect="\n\r\n\r  Maximum depth is currently 0 (no limit).\n\r"
                    "  Enter new maximum depth: ")
            s.send("-2\r", expect="-2\r\nInvalid maximum depth.")
            self.during("/p1.html")
            s.send("d", expect="\n\r\n\r  Maximum depth is currently 0 (no limit).\n\r"
                    "  Enter new maximum depth: ")
            s.send("2\r", expect="2\r\n")
            self.finish(s)
        gets = self.gets()
        # /p1.html is at depth 2; what it links to would be at depth 3.
        self.assertIn("/p1.html", gets)
        self.assertNotIn("/p2.html", gets)

    def test_sleep_interval(self):
        with self.session() as s:
            self.during("/")
            s.send("s", expect="\n\r\n\rSleep is currently 0 seconds.\n\r"
                    "  Enter new sleep interval in seconds: ")
            s.send("-1\r", expect="Invalid sleep interval.\n\r"
                   "Sleep interval is 0 seconds.\n\r\n\r")
            self.during("/p1.html")
            s.send("S", expect="Sleep is currently 0 seconds.\n\r")
            s.send("1\r", expect="Sleep interval is 1 second.\n\r\n\r")
            self.during("/p2.html")
            s.send("s", expect="Sleep is currently 1 second.\n\r")
            s.send("0\r", expect="Sleep interval is 0 seconds.\n\r\n\r")
            self.finish(s)
        self.assertIn("/end.html", self.gets())

    def test_dns_lookup_toggle(self):
        with self.session() as s:
            self.during("/")
            s.send("n", expect="DNSLookup was false\nDNSLookup now true\n")
            self.during("/p1.html")
            s.send("N", expect="DNSLookup was true\nDNSLookup now false\n")
            self.finish(s)

    def test_add_url(self):
        with self.session() as s:
            self.during("/")
            s.send("a", expect="\n\rEnter URL to add: ")
            s.send(self.srv.url("/extra.html") + "\r")
            self.during("/p1.html")
            s.send("A", expect="\n\rEnter URL to add: ")
            # Only http: URLs can be fetched.
            s.send("mailto:someone@example.org\r",
                   expect="URL not added.  It is either restricted or unreachable.")
            self.finish(s)
        self.assertIn("/extra.html", self.gets())
        self.assertTrue(self.stored("extra.html"))

    def test_restriction_menu(self):
        deny = self.srv.url("/p5*")
        menu = " (R)emove restriction\n\r (A)llow URL\n\r (D)eny URL\n\r" + box(
            "System paused.  Enter option (R,A,D).")
        with self.session("Deny " + deny) as s:
            self.during("/")
            s.send("l", expect="\n\r\n\rListing Restrictions:\n\r"
                    "    0: Deny   %s\n\r" % deny + menu)
            s.send("d", expect="Enter URL to Deny: ")
            # A pattern without a star gets one.
            s.send(self.srv.url("/p3") + "\r")
            self.during("/p1.html")
            s.send("L", expect="Listing Restrictions:\n\r"
                    "    0: Deny   %s\n\r"
                    "    1: Deny   %s\n\r" % (self.srv.url("/p3*"), deny) + menu)
            # The last pattern is the editable default; a number that
            # names no restriction changes nothing.
            s.send("R", expect="Enter URL to Remove: " + self.srv.url("/p3"))
            s.send("\x157\r")
            self.during("/p2.html")
            s.send("l", expect="    0: Deny   %s\n\r"
                    "    1: Deny   %s\n\r" % (self.srv.url("/p3*"), deny) + menu)
            # The number shown in front of a restriction selects it.
            s.send("r", expect="Enter URL to Remove: ")
            s.send("\x150\r")
            self.during("/p3.html")
            s.send("L", expect="Listing Restrictions:\n\r"
                    "    0: Deny   %s\n\r" % deny + menu)
            s.send("x", expect=BOX_ERASE)
            self.finish(s)
        gets = self.gets()
        self.assertIn("/p4.html", gets)
        self.assertNotIn("/p5.html", gets)

    def test_allow_restriction(self):
        with self.session("Deny " + self.srv.url("/p*")) as s:
            self.during("/")
            s.send("L", expect="(R,A,D).")
            s.send("a", expect="Enter URL to Allow: ")
            s.send(self.srv.url("/p1.html") + "\r")
            self.finish(s)
        gets = self.gets()
        self.assertIn("/p1.html", gets)
        self.assertNotIn("/p2.html", gets)

    def test_restart_fetches_the_current_url_again(self):
        with self.session() as s:
            self.during("/p1.html")
            s.send("R")
            self.finish(s)
        gets = self.gets()
        self.assertEqual(gets.count("/p1.html"), 2, gets)
        self.assertEqual(gets.count("/p2.html"), 1, gets)
        self.assertIn("/end.html", gets)
        for log in ("locindex.html", "mapindex.html"):
            self.assertIn("<br><font color=RED>RESTART: User requested "
                          "reprocessing of URL.</font><br>\n", self.log(log))

    def test_wait_pauses_and_other_keys_work_while_paused(self):
        restart = os.path.join(self.env.mirror, "restart.cfg")
        paused = ("\n\r-----------------------------------------  \n\r"
                  "System paused (paused after network traffic).\n\r"
                  "Press 'W' to continue.\n\r"
                  "-----------------------------------------  \n\r")
        with self.session() as s:
            self.during("/")
            s.send("w", expect="\n\r\n\rWait after network access is enabled.\n\r\n\r")
            s.expect(paused)
            # While paused the keyboard is looked at every few seconds.
            s.send("Q", expect="\n\r\n\rQuit after processing is enabled.\n\r"
                    "The restart file \"%s\" will be created.\n\r"
                    "Use 'X' to exit immediately and without a restart file.\n\r"
                    "\n\r" % restart, timeout=20)
            s.read_for(0.5)
            s.send("q", expect="\n\r\n\rQuit after processing is disabled.\n\r\n\r",
                   timeout=20)
            self.assertNotIn("/p1.html", self.gets())
            s.read_for(0.5)
            s.send("W", expect="\n\r\n\rWait after network access is disabled.\n\r\n\r",
                   timeout=20)
            self.finish(s)
        self.assertIn("/end.html", self.gets())
        self.assertFalse(os.path.exists(restart))
        text = self.log()
        self.assertIn("<br><B>Quit after processing: ENABLED.</B><br>", text)
        self.assertIn("<br><B>Quit after processing: DISABLED.</B><br>", text)

    def test_exit_now_in_upper_case(self):
        with self.session(interactive="false-restart") as s:
            self.during("/p1.html")
            s.send("X")
            self.finish(s)
        self.assertNotIn("/p2.html", self.gets())
        for log in ("locindex.html", "mapindex.html"):
            text = self.log(log)
            self.assertIn("<br><B>User exit.</B><br>", text)
            self.assertIn("<br><B>Automatic stop.</B>", text)


class InterruptTest(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()

    def tearDown(self):
        self.env.cleanup()

    def test_interrupt_abandons_the_transfer_and_the_crawl_goes_on(self):
        big = ("<html><body>" + "x" * 200000 +
               '<a href="beyond.html">b</a></body></html>')
        with ScriptedServer() as srv:
            srv.route("/", body='<html><a href="big.html">b</a>'
                                '<a href="next.html">n</a></html>')
            # The body comes well after the head: the key is read while
            # the document is still arriving.
            srv.route("/big.html", body=big, body_delay=1.5)
            srv.route("/next.html", body="<html>next</html>")
            srv.route("/beyond.html", body="<html>beyond</html>")
            cfg = self.env.write_config("run.cfg", [
                "User tester@example.org", "Interactive false",
                "LocalPath " + self.env.mirror, "Sleep 0", "RestrictDepth 0",
                "DNSLookup false", "Update-File true", "add " + srv.url("/")])
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                self.assertTrue(srv.wait_for_request("GET /big.html HTTP/1.0", timeout=20.0))
                s.send("i")
                self.assertEqual(s.wait(timeout=60), 0, s.text()[-2000:])
            gets = [l.split(" ")[1] for l in srv.request_lines()
                    if l.startswith("GET ")]
        site = os.path.join(self.env.mirror, "127.0.0.1_%d" % srv.port)
        # Only the one document is given up; no part of it is kept as if
        # it were whole.
        self.assertFalse(os.path.exists(os.path.join(site, "big.html")))
        self.assertTrue(os.path.exists(os.path.join(site, "next.html")))
        self.assertEqual(gets, ["/", "/big.html", "/next.html"])
        self.assertNotIn("big.html", self.env.read(self.env.mirror, "update.cfg"))
        for log in ("locindex.html", "mapindex.html"):
            text = self.env.read(self.env.mirror, log)
            self.assertIn("<br><B>Warning: User interrupt.</B>", text)
            self.assertNotIn("Automatic stop.", text)


class CredentialPromptTest(unittest.TestCase):
    def setUp(self):
        self.env = CrawlEnv()

    def tearDown(self):
        self.env.cleanup()

    def test_refused_credential_is_asked_again(self):
        good = base64.b64encode(b"alice:right").decode()
        with ScriptedServer() as srv:
            srv.route("/", body='<html><a href="private.html">p</a></html>')
            srv.route("/private.html", body="<html>inside</html>",
                      match=lambda head: ("Basic " + good) in head)
            srv.route("/private.html", status=401, body="no",
                      headers=[("WWW-Authenticate", 'Basic realm="Members"')])
            cfg = self.env.write_config("run.cfg", [
                "User tester@example.org", "Interactive true-restart",
                "LocalPath " + self.env.mirror, "Sleep 0", "DNSLookup false",
                "RestrictDepth 0",
                "add " + srv.url("/")])
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                prompt = ('\n\r\n\rPassword required for realm: "Members"\n\r'
                          '  Enter user name: ')
                s.expect(prompt, timeout=30)
                s.send("alice\r", expect="  Enter password: ")
                at = s.send("wrong\r", expect=prompt, timeout=30)
                s.send("alice\r", expect="  Enter password: ")
                s.send("right\r")
                self.assertEqual(s.wait(timeout=60), 0)
                out = s.output
            private = [r for r in srv.requests
                       if r.startswith("GET /private.html ")]
        self.assertEqual(len(private), 3, private)
        self.assertIn("Basic " + base64.b64encode(b"alice:wrong").decode(),
                      private[1])
        self.assertIn("Basic " + good, private[2])
        self.assertNotIn(b"wrong", out)
        self.assertNotIn(b"right", out[at:])
        self.assertTrue(os.path.exists(os.path.join(
            self.env.mirror, "127.0.0.1_%d" % srv.port, "private.html")))

    def test_proxy_realm(self):
        good = base64.b64encode(b"bob:pw").decode()
        with ScriptedServer() as proxy:
            target = "http://127.0.0.1:1/"
            proxy.route("/", body="<html>via proxy</html>",
                        match=lambda head: ("Basic " + good) in head)
            proxy.route("/", status=407, body="no", headers=[
                ("Proxy-Authenticate", 'Basic realm="Gate"')])
            cfg = self.env.write_config("run.cfg", [
                "User tester@example.org", "Interactive true-restart",
                "LocalPath " + self.env.mirror, "Sleep 0", "DNSLookup false",
                "RestrictDepth 0",
                "ProxyHost 127.0.0.1", "ProxyPort %d" % proxy.port,
                "add " + target])
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                s.expect('\n\r\n\rPassword required for proxy realm: "Gate"\n\r'
                         '  Enter user name: ', timeout=30)
                s.send("bob\r", expect="  Enter password: ")
                s.send("pw\r")
                self.assertEqual(s.wait(timeout=60), 0)
            asked = [r for r in proxy.requests if r.startswith("GET " + target)]
        self.assertEqual(len(asked), 2, proxy.requests)
        self.assertIn("Proxy-authorization: Basic " + good, asked[1])


class RemoteTextOnTheTerminal(unittest.TestCase):
    """Control characters in links and realms never reach the terminal."""

    def setUp(self):
        self.env = CrawlEnv()

    def tearDown(self):
        self.env.cleanup()

    def test_control_characters_are_replaced(self):
        with ScriptedServer() as srv:
            srv.route("/", body='<html><a href="red\x1b[31mpage\x07.html">r</a>'
                                '<a href="locked.html">l</a></html>')
            srv.route("/locked.html", body="<html>in</html>",
                      match=lambda head: "authorization: basic " in head.lower())
            srv.route("/locked.html", status=401, body="no", headers=[
                ("WWW-Authenticate", 'Basic realm="\x1b]0;owned\x07Gate"')])
            cfg = self.env.write_config("run.cfg", [
                "User tester@example.org", "Interactive true-restart",
                "LocalPath " + self.env.mirror, "Sleep 0", "DNSLookup false",
                "RestrictDepth 0",
                "add " + srv.url("/")])
            with PtySession([CRAWLMERE, cfg], **self.env.session_args()) as s:
                s.expect('Password required for realm: "?]0;owned?Gate"\n\r',
                         timeout=30)
                s.send("u\r", expect="  Enter password: ")
                s.send("p\r")
                self.assertEqual(s.wait(timeout=60), 0)
                out = s.output
        self.assertIn(b"red?[31mpage?.html", out)
        self.assertNotIn(b"\x1b[31m", out)
        self.assertNotIn(b"\x1b]0;", out)
        self.assertNotIn(b"\x07", out)


if __name__ == "__main__":
    unittest.main()
