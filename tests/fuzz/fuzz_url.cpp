// libFuzzer target for the URL parser, URL text and base resolution: every
// input must pass parserfuzz::RunUrl.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/parser_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = parserfuzz::RunUrl(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_url: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
