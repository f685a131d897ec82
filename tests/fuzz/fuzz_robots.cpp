// libFuzzer target for robots.txt responses and the rules they give: every
// input must pass parserfuzz::RunRobots.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/parser_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = parserfuzz::RunRobots(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_robots: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
