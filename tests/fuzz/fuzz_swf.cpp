// libFuzzer target: every input must pass mediafuzz::CheckSwf.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/media_fuzz_checks.h"

// A fault is printed, then abort makes libFuzzer treat the input as a crash; an empty fault
// returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = mediafuzz::CheckSwf(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_swf: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
