// libFuzzer target for the client side of an HTTP/2 session: every input is
// a server's bytes and must pass h2fuzz::RunFrames.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/h2_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = h2fuzz::RunFrames(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_h2_frames: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
