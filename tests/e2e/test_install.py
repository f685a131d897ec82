"""The programs installed like a system tool: `cmake --install` into a
temporary prefix puts both programs, their manual pages and the example
configuration in place, the installed programs run, the pages format
without a single warning, and `cpack -G DEB` builds a package holding the
same files that declares the packages of every library the program links.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from pty_run import PtySession

BUILD = os.environ.get("CRAWLMERE_BUILD_DIR", "")
CRAWLMERE = os.environ.get("CRAWLMERE_BIN", "crawlmere")

INSTALLED = ["bin/crawlmere", "bin/moxcode",
             "share/man/man1/crawlmere.1", "share/man/man1/moxcode.1",
             "share/doc/crawlmere/example.cfg",
             "share/doc/crawlmere/modern.cfg"]

# Runtimes of instrumented test builds and what libstdc++6 already brings.
NOT_DECLARED = ("libasan", "libubsan", "liblsan", "libgcc-s1")


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="crawlmere-install-")
        cls.prefix = os.path.join(cls.root, "prefix")
        done = subprocess.run(
            ["cmake", "--install", BUILD, "--prefix", cls.prefix],
            capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError(done.stdout + done.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_files_in_place(self):
        for relative in INSTALLED:
            self.assertTrue(os.path.isfile(self.path(relative)), relative)
        for program in ("bin/crawlmere", "bin/moxcode"):
            self.assertTrue(os.access(self.path(program), os.X_OK), program)

    def test_installed_crawlmere_answers_a_usage_request(self):
        program = self.path("bin/crawlmere")
        with PtySession([program, "-h"], env={"PATH": "/usr/bin:/bin"},
                        cwd=self.root, stderr_to_pty=False) as s:
            status = s.wait()
            err = s.stderr.decode("latin-1")
        self.assertEqual(status, 255)
        self.assertEqual(err, "A World Wide Web Mirroring and Mapping Tool\n\r"
                              "Usage:\n\r  %s [<environment_file> ...]\n\r"
                              % program)

    def test_installed_moxcode_encodes(self):
        done = subprocess.run(
            [self.path("bin/moxcode")], input="user\nsecret\n",
            capture_output=True, text=True, timeout=10,
            start_new_session=True)  # no controlling terminal
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.endswith(
            "  base64 encoded: dXNlcjpzZWNyZXQ=\n"), done.stdout)

    def test_manual_pages_format_without_warnings(self):
        env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80",
                   LANG="C.UTF-8")
        for page, title in (("crawlmere.1", "CRAWLMERE(1)"),
                            ("moxcode.1", "MOXCODE(1)")):
            path = self.path("share/man/man1/" + page)
            groff = subprocess.run(["groff", "-ww", "-man", "-z", path],
                                   capture_output=True, text=True, timeout=30)
            self.assertEqual((groff.returncode, groff.stderr), (0, ""), page)
            man = subprocess.run(["man", "--warnings", "-l", path],
                                 capture_output=True, text=True, timeout=30,
                                 env=env)
            self.assertEqual((man.returncode, man.stderr), (0, ""), page)
            self.assertIn(title, man.stdout)
            self.assertIn("EXAMPLES", man.stdout)

    def test_debian_package(self):
        out = os.path.join(self.root, "package")
        done = subprocess.run(
            ["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
             "-G", "DEB", "-B", out],
            capture_output=True, text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        deb = os.path.join(out, debs[0])
        listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True,
                                 text=True, check=True).stdout
        for relative in INSTALLED:
            self.assertIn("./usr/" + relative + "\n", listing)
        fields = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Depends"],
                                capture_output=True, text=True,
                                check=True).stdout
        self.assertIn("Package: crawlmere\n", fields)
        depends = fields.split("Depends:", 1)[1]
        declared = {d.strip().split(" ")[0] for d in depends.split(",")}
        self.assertIn("libncurses6", declared)
        for package in self.linked_packages(CRAWLMERE):
            if package.startswith(NOT_DECLARED):
                continue
            self.assertIn(package, declared)

    @staticmethod
    def linked_packages(binary):
        """The Debian packages of the shared libraries binary links."""
        ldd = subprocess.run(["ldd", binary], capture_output=True, text=True,
                             check=True).stdout
        packages = set()
        for line in ldd.splitlines():
            if "=>" not in line:
                continue
            library = line.split("=>")[1].split("(")[0].strip()
            if not library:
                continue
            owner = subprocess.run(["dpkg", "-S", os.path.realpath(library)],
                                   capture_output=True, text=True)
            if owner.returncode != 0:
                owner = subprocess.run(["dpkg", "-S", library],
                                       capture_output=True, text=True)
            if owner.returncode == 0:
                packages.add(owner.stdout.split(":")[0])
        return packages


if __name__ == "__main__":
    unittest.main()
