// Replays the inputs kept from fuzzing the parsers through the same runs the
// fuzz targets make, so that the normal build guards against their return.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/parser_fuzz_checks.h"

namespace {

using Run = std::string (*)(const std::uint8_t*, std::size_t);

// Runs every file of the target's kept corpus; returns the count.
int ReplayCorpus(const char* target, Run run) {
  const char* data = std::getenv("CRAWLMERE_TEST_DATA");
  std::filesystem::path dir = std::filesystem::path(data != nullptr ? data : "tests/data") / "fuzz-corpus" / target;
  std::error_code ec;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "") << entry.path();
    ++count;
  }
  parserfuzz::ReleaseAll();
  return count;
}

TEST(ParserFuzzCorpus, UrlsParseIntoNamesInsideTheMirror) { EXPECT_GT(ReplayCorpus("url", parserfuzz::RunUrl), 0); }

TEST(ParserFuzzCorpus, ConfigurationLinesApply) { EXPECT_GT(ReplayCorpus("config", parserfuzz::RunConfig), 0); }

TEST(ParserFuzzCorpus, ResponsesAndDatesAreRead) { EXPECT_GT(ReplayCorpus("response", parserfuzz::RunResponse), 0); }

TEST(ParserFuzzCorpus, RobotsFilesGiveRules) { EXPECT_GT(ReplayCorpus("robots", parserfuzz::RunRobots), 0); }

TEST(ParserFuzzCorpus, PagesScanIntoCopies) { EXPECT_GT(ReplayCorpus("html", parserfuzz::RunHtml), 0); }

}  // namespace
