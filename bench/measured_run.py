"""Runs a program as the benchmarks measure it: its wall time, its own CPU
time and its peak resident memory, as the kernel counts them for the
process."""
import os
import pty
import signal
import subprocess
import tempfile
import time

# The kernel carries a process's peak resident size across exec: a program
# started straight from this interpreter's fork would count the
# interpreter's own pages as its peak. GNU time forks it from a process of
# its own, a few hundred KiB large, and reports the program's peak alone.
GNU_TIME = "/usr/bin/time"


def run_measured(argv, cwd, timeout, use_pty, env=None):
    """Runs argv (with env, else this process's environment), returns
    (seconds, peak RSS in KiB, exit status, CPU seconds of the program
    itself, user and system). With use_pty it runs on a new terminal whose
    output is read and dropped; else its output goes to /dev/null. Without
    GNU time installed the peak counts the pages of the forked interpreter
    too (a floor of some MiB)."""
    peak_file = None
    if os.access(GNU_TIME, os.X_OK):
        fd, peak_file = tempfile.mkstemp(prefix="measured-peak")
        os.close(fd)
        argv = [GNU_TIME, "-q", "-f", "%M", "-o", peak_file] + list(argv)
    try:
        result = _run(argv, cwd, timeout, use_pty, env)
        if peak_file is not None:
            with open(peak_file) as f:
                lines = f.read().split()
            if lines and lines[-1].isdigit():
                result = (result[0], int(lines[-1])) + result[2:]
        return result
    finally:
        if peak_file is not None:
            os.unlink(peak_file)


def _run(argv, cwd, timeout, use_pty, env):
    start = time.monotonic()
    if use_pty:
        # A new session: the program and what it starts form one process
        # group, ended together on a timeout.
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            child_env = dict(os.environ if env is None else env)
            child_env["TERM"] = "xterm"
            os.execve(argv[0], argv, child_env)
    else:
        pid = os.fork()
        fd = None
        if pid == 0:
            os.setpgid(0, 0)
            os.chdir(cwd)
            devnull = os.open(os.devnull, os.O_RDWR)
            for n in (0, 1, 2):
                os.dup2(devnull, n)
            os.execvpe(argv[0], argv, os.environ if env is None else env)
    drainer = None
    if use_pty:
        # The terminal is read by a process of its own: read here, it would
        # contend for the interpreter lock with the server threads and slow
        # the server down for the crawl that draws a display only.
        drainer = subprocess.Popen(["cat"], stdin=fd,
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        os.close(fd)
    deadline = start + timeout
    try:
        while True:
            done, st, usage = os.wait4(pid, os.WNOHANG)
            if done:
                return (time.monotonic() - start, usage.ru_maxrss,
                        os.waitstatus_to_exitcode(st),
                        usage.ru_utime + usage.ru_stime)
            if time.monotonic() > deadline:
                try:
                    os.killpg(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                _, st, usage = os.wait4(pid, 0)
                return (time.monotonic() - start, usage.ru_maxrss, "timeout",
                        usage.ru_utime + usage.ru_stime)
            time.sleep(0.01)
    finally:
        if drainer is not None:
            drainer.wait(timeout=10)
