// libFuzzer target for the request target and the header values built from
// URLs: every input must pass requestfuzz::RunRequestTarget.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/request_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = requestfuzz::RunRequestTarget(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_request_target: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
