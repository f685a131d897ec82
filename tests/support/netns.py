"""Tests that look up names other than localhost run inside a network
namespace that holds nothing but loopback, with a hosts file of their own
bound over /etc/hosts in a mount namespace."""

import os
import shutil
import subprocess
import sys
import tempfile

IN_NAMESPACE = os.environ.get("CRAWLMERE_IN_NETNS") == "1"


def run_in_namespace(test_id, hosts_text, directory):
    """Runs one test (by its unittest id) again inside a loopback-only
    network namespace whose /etc/hosts holds hosts_text, from the test
    file's directory; None when no namespace could be made."""
    unshare, ip = shutil.which("unshare"), shutil.which("ip")
    if unshare is None or ip is None:
        return None
    probe = subprocess.run([unshare, "-rnm", "true"], capture_output=True)
    if probe.returncode != 0:
        return None
    env = dict(os.environ, CRAWLMERE_IN_NETNS="1")
    with tempfile.TemporaryDirectory(prefix="crawlmere-hosts-") as hosts_dir:
        hosts = os.path.join(hosts_dir, "hosts")
        with open(hosts, "w") as f:
            f.write(hosts_text)
        return subprocess.run(
            [unshare, "-rnm", "sh", "-c",
             'mount --bind "$3" /etc/hosts && "$0" link set lo up && exec "$1" -m unittest -v "$2"',
             ip, sys.executable, test_id, hosts],
            cwd=directory, env=env, capture_output=True, text=True, timeout=240)


def in_namespace(hosts_text, directory, setup=None):
    """Decorator: outside the namespace the test runs itself again inside
    one and passes when that run passed; inside, setup(self) (if given)
    runs, then the test. Skips where no namespace can be made."""
    def wrap(test):
        def run(self):
            if not IN_NAMESPACE:
                result = run_in_namespace(self.id(), hosts_text, directory)
                if result is None:
                    self.skipTest("no loopback-only network namespace (unshare)")
                self.assertEqual(result.returncode, 0,
                                 result.stdout[-3000:] + result.stderr[-3000:])
                self.assertNotIn("skipped", result.stderr)
                return
            if setup is not None:
                setup(self)
            test(self)
        run.__name__ = test.__name__
        return run
    return wrap
