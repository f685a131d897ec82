// Replays the inputs kept from fuzzing through the same checks the fuzz
// targets apply, so that the normal build guards against their return.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/media_fuzz_checks.h"

namespace {

using Check = std::string (*)(const std::uint8_t*, std::size_t);

// Runs every file of the target's corpus through check; returns the count.
int ReplayCorpus(const char* target, Check check) {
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

TEST(FuzzCorpus, SwfInputsRewriteIntoReadableCopies) { EXPECT_GT(ReplayCorpus("swf", mediafuzz::CheckSwf), 0); }

TEST(FuzzCorpus, GifJpegInputsAreDescribed) { EXPECT_GT(ReplayCorpus("gif_jpeg", mediafuzz::CheckGifJpeg), 0); }

TEST(FuzzCorpus, ImageMapLinesConvert) { EXPECT_GT(ReplayCorpus("image_map", mediafuzz::CheckMapLines), 0); }

}  // namespace
