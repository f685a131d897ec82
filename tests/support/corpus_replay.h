#pragma once
// Replays every file kept from fuzzing one target through a check that
// returns an empty text when the input passed; used by the corpus tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corpus {

using Check = std::string (*)(const std::uint8_t*, std::size_t);

// Runs every file of tests/data/fuzz-corpus/<target> through check; returns
// how many files it ran.
inline int Replay(const char* target, Check check) {
  const char* data = std::getenv("CRAWLMERE_TEST_DATA");
  std::filesystem::path dir = std::filesystem::path(data != nullptr ? data : "tests/data") / "fuzz-corpus" / target;
  std::error_code ec;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "") << entry.path();
    ++count;
  }
  return count;
}

}  // namespace corpus
