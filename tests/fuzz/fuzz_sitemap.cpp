// libFuzzer target for the sitemap reader (XML and gzip): every input must pass
// robotsfuzz::RunSitemap.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/robots_sitemap_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = robotsfuzz::RunSitemap(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_sitemap: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
