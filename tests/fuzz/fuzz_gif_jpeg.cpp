// libFuzzer target: every input must pass mediafuzz::CheckGifJpeg.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/media_fuzz_checks.h"

// A non-empty fault is printed to stderr and the process aborted, which libFuzzer reports as a
// crash and keeps the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = mediafuzz::CheckGifJpeg(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_gif_jpeg: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
