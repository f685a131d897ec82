// libFuzzer target for the response header reader and the HTTP date reader: every
// input must pass parserfuzz::RunResponse.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/parser_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = parserfuzz::RunResponse(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_response: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
