// libFuzzer target for the robots.txt reader of RobotsRfc: every input must pass
// robotsfuzz::RunRobotsRfc.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/robots_sitemap_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = robotsfuzz::RunRobotsRfc(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_robots_rfc: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
