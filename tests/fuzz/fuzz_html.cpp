// libFuzzer target for the HTML scanner, tag handler and link rewriting: every
// input must pass parserfuzz::RunHtml.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/parser_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = parserfuzz::RunHtml(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_html: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
