// libFuzzer target for configuration lines as the file reader applies them: every
// input must pass parserfuzz::RunConfig.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/parser_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = parserfuzz::RunConfig(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_config: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
