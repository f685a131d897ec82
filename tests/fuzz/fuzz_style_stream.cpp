// libFuzzer target: every input must pass stylefuzz::CheckStyleSheetStream.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/style_sheet_fuzz_check.h"

// Stops the process with abort on any fault, after printing it, so libFuzzer saves the failing
// input; passing inputs return 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = stylefuzz::CheckStyleSheetStream(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_style_stream: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
