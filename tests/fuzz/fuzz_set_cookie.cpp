// libFuzzer target for the cookie store: every input must pass
// cookiefuzz::RunSetCookie.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/cookie_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = cookiefuzz::RunSetCookie(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_set_cookie: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
