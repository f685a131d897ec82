"""Runs a program as the benchmarks measure it: its wall time, its own CPU
time and its peak resident memory, as the kernel counts them for the
process."""
import os
import pty
import subprocess
import time


def run_measured(argv, cwd, timeout, use_pty, env=None):
    """Runs argv (with env, else this process's environment), returns
    (seconds, peak RSS in KiB, exit status, CPU seconds of the program
    itself, user and system). With use_pty it runs on a new terminal whose
    output is read and dropped; else its output goes to /dev/null."""
    start = time.monotonic()
    if use_pty:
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
                os.kill(pid, 9)
                _, st, usage = os.wait4(pid, 0)
                return (time.monotonic() - start, usage.ru_maxrss, "timeout",
                        usage.ru_utime + usage.ru_stime)
            time.sleep(0.01)
    finally:
        if drainer is not None:
            drainer.wait(timeout=10)
