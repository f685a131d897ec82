"""Shared set-up for whole-program runs of crawlmere.

Each run gets its own temporary HOME, ETC and working directory, so no
configuration file of the machine or of another test is read, and a
configuration written by the test (crawlmere.cfg in the working directory
is one of the default names).
"""

import os
import shutil
import subprocess
import tempfile

CRAWLMERE = os.environ.get("CRAWLMERE_BIN", "crawlmere")


class CrawlEnv:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="crawlmere-e2e-")
        self.home = os.path.join(self.root, "home")
        self.etc = os.path.join(self.root, "etc")
        self.cwd = os.path.join(self.root, "work")
        self.mirror = os.path.join(self.root, "mirror")
        for d in (self.home, self.etc, self.cwd):
            os.makedirs(d)

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("ETC", "HOME", "TERM")}
        env["HOME"] = self.home
        env["ETC"] = self.etc
        return env

    def write_config(self, name, lines):
        path = os.path.join(self.cwd, name)
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def read(self, *parts, mode="r"):
        path = os.path.join(*parts)
        with open(path, mode, **({} if "b" in mode else {"encoding": "latin-1"})) as f:
            return f.read()

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def session_args(self):
        return dict(env=self.env(), cwd=self.cwd)

    def run_to_end(self, cfg, srv, timeout=60):
        """Runs crawlmere on the configuration cfg under a pseudo-terminal
        until it exits, then stops the server srv whatever happened.
        Returns the exit status and the finished terminal session."""
        from pty_run import PtySession
        try:
            with PtySession([CRAWLMERE, cfg], **self.session_args()) as s:
                status = s.wait(timeout=timeout)
        finally:
            srv.shutdown()
        return status, s

    def start_plain(self, args, env=None):
        """Starts crawlmere as a cron job would: no terminal at all (no
        controlling terminal, standard input /dev/null, TERM unset),
        standard output and standard error to files. Returns the process
        and the two file names."""
        out = os.path.join(self.root, "plain-%d.out" % len(os.listdir(self.root)))
        err = out[:-len(".out")] + ".err"
        with open(out, "wb") as o, open(err, "wb") as e, \
                open(os.devnull, "rb") as i:
            proc = subprocess.Popen([CRAWLMERE] + list(args), stdin=i,
                                    stdout=o, stderr=e, cwd=self.cwd,
                                    env=env or self.env(),
                                    start_new_session=True)
        return proc, out, err

    def run_plain(self, cfg, srv=None, timeout=60):
        """Runs crawlmere in plain mode on the configuration cfg until it
        exits, then stops the server srv. Returns the exit status and the
        bytes of standard output and standard error."""
        try:
            proc, out, err = self.start_plain([cfg])
            try:
                status = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                raise
        finally:
            if srv is not None:
                srv.shutdown()
        return status, self.read(out, mode="rb"), self.read(err, mode="rb")
