// libFuzzer target for the cookie store: every input must pass
// cookiefuzz::RunCookiesTxt.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/cookie_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = cookiefuzz::RunCookiesTxt(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_cookies_txt: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
