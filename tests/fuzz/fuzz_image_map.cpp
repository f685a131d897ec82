// libFuzzer target: every input must pass mediafuzz::CheckMapLines.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/media_fuzz_checks.h"

// Any fault text goes to stderr followed by abort, so libFuzzer records the input as crashing;
// otherwise it returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = mediafuzz::CheckMapLines(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_image_map: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
