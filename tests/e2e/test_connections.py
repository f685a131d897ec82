"""Requests sent ahead (Connections above 1) change nothing the crawl
writes: the whole fixture-site run, checked byte for byte by the whole-run
test, is run again with eight connections."""

import unittest

import test_crawl_whole_run as whole


class WholeRunEightConnectionsTest(whole.WholeRunTest):
    EXTRA_CONFIG = ["Connections 8"]

    def test_requests_in_crawl_order(self):
        # Sent ahead, the same requests reach the server, each once; only
        # their order may differ.
        expected = (["GET / HTTP/1.0", "HEAD /dir2/ HTTP/1.0",
                     "HEAD /maps/site.map HTTP/1.0"] +
                    ["GET %s HTTP/1.0" % p for p in whole.RETRIEVED[1:]])
        self.assertEqual(sorted(self.requests), sorted(expected))


if __name__ == "__main__":
    unittest.main()
