"""The crawl benchmark mirrors its whole generated site: a benchmark that
stopped early would time the wrong thing."""

import os
import re
import subprocess
import sys
import unittest

from crawl_env import CRAWLMERE

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                     "..", "..", "bench", "crawl_bench.py")


class CrawlBenchTest(unittest.TestCase):
    def test_every_round_stores_the_whole_site(self):
        out = subprocess.run(
            [sys.executable, BENCH, "--crawlmere", CRAWLMERE, "--no-wget",
             "--repeat", "2", "--timeout", "60", "30", "60"],
            capture_output=True, text=True, timeout=240, check=True).stdout
        runs = re.findall(r"^crawlmere N=(\d+): .* files (\d+), exit (\S+)$",
                          out, re.M)
        # Pages, one directory index per 100 pages, the start page, two
        # images and the two logs.
        self.assertEqual(runs, [("30", "36", "0")] * 2 + [("60", "66", "0")] * 2)
        self.assertRegex(out, r"(?m)^median    N=30: crawlmere [0-9.]+ ms/page$")
        self.assertRegex(out, r"(?m)^crawlmere time per page at N=60 is "
                              r"[0-9.]+x that at N=30$")


if __name__ == "__main__":
    unittest.main()
