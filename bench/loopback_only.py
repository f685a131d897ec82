"""Runs a benchmark script inside a loopback-only network namespace.

The documentation trees the benchmarks serve link to hundreds of outside
servers, and crawlmere looks their names up (to tell another name of a
known server from a new one): outside a namespace those look-ups reach the
machine's name server, whose lost and late answers then show up as pauses
in the times. Inside, only 127.0.0.1 and ::1 exist and every look-up of
another name fails at once, so a benchmark measures the programs alone and
never talks to anything it did not start.
"""
import os
import shutil
import subprocess
import sys

MARK = "BENCH_IN_NETNS"


def rerun_inside():
    """Runs this script again inside a fresh loopback-only namespace and
    exits with its status. Returns (running the script here) when already
    inside one, or when no namespace can be made, after saying so on
    standard error."""
    if os.environ.get(MARK):
        return
    unshare = shutil.which("unshare")
    if unshare is None or subprocess.run(
            [unshare, "-rn", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("%s: no loopback-only network namespace can be made here: "
              "name look-ups reach the machine's name server"
              % os.path.basename(sys.argv[0]), file=sys.stderr, flush=True)
        return
    env = dict(os.environ, **{MARK: "1"})
    status = subprocess.run(
        [unshare, "-rn", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
         sys.executable] + sys.argv, env=env).returncode
    sys.exit(status)
