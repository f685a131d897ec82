// libFuzzer target for the reading of coded answers (interim heads, chunked
// bodies, gzip, deflate and brotli): every input must pass decoderfuzz::Run.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/decoder_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = decoderfuzz::Run(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_decoder: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
