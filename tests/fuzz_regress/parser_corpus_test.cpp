// Replays the inputs kept from fuzzing the parsers through the same runs the
// fuzz targets make, so that the normal build guards against their return.
#include "tests/fuzz/cookie_fuzz_check.h"
#include "tests/fuzz/decoder_fuzz_check.h"
#include "tests/fuzz/h2_fuzz_check.h"
#include "tests/fuzz/parser_fuzz_checks.h"
#include "tests/fuzz/request_fuzz_check.h"
#include "tests/fuzz/robots_sitemap_fuzz_checks.h"
#include "tests/support/corpus_replay.h"

namespace {

using Run = corpus::Check;

// Runs the kept corpus, then releases what the runs left behind.
int ReplayCorpus(const char* target, Run run) {
  // Tests that pass this helper clear parser state between corpora. The decoder and HTTP/2 tests
  // call corpus::Replay directly and skip the release.
  const int count = corpus::Replay(target, run);
  // Runs after every replay, so state left by one corpus does not reach the next test.
  parserfuzz::ReleaseAll();
  return count;
}

// Each test requires a count above zero, so a target whose replay counts no inputs fails instead
// of passing vacuously.
TEST(ParserFuzzCorpus, UrlsParseIntoNamesInsideTheMirror) { EXPECT_GT(ReplayCorpus("url", parserfuzz::RunUrl), 0); }

TEST(ParserFuzzCorpus, ConfigurationLinesApply) { EXPECT_GT(ReplayCorpus("config", parserfuzz::RunConfig), 0); }

TEST(ParserFuzzCorpus, ResponsesAndDatesAreRead) { EXPECT_GT(ReplayCorpus("response", parserfuzz::RunResponse), 0); }

TEST(ParserFuzzCorpus, RobotsFilesGiveRules) { EXPECT_GT(ReplayCorpus("robots", parserfuzz::RunRobots), 0); }

// This test and the robots test above replay separate corpora with separate runners over the same
// kind of input.
TEST(ParserFuzzCorpus, RobotsFilesReadAsTheRfcSays) {
  EXPECT_GT(ReplayCorpus("robots_rfc", robotsfuzz::RunRobotsRfc), 0);
}

TEST(ParserFuzzCorpus, SitemapsReadPlainAndCompressedAlike) {
  EXPECT_GT(ReplayCorpus("sitemap", robotsfuzz::RunSitemap), 0);
}

TEST(ParserFuzzCorpus, PagesScanIntoCopies) { EXPECT_GT(ReplayCorpus("html", parserfuzz::RunHtml), 0); }

// This test has no ReleaseAll call after its replay.
TEST(ParserFuzzCorpus, CodedAnswersDecodeAlikeWholeAndInPieces) {
  EXPECT_GT(corpus::Replay("decoder", decoderfuzz::Run), 0);
}

// This test also replays without a ReleaseAll call.
TEST(ParserFuzzCorpus, Http2FramesGiveHeadsThatCannotBeSplit) {
  EXPECT_GT(corpus::Replay("h2_frames", h2fuzz::RunFrames), 0);
}

TEST(ParserFuzzCorpus, LinksNeverSplitARequest) {
  EXPECT_GT(ReplayCorpus("request_target", requestfuzz::RunRequestTarget), 0);
}

TEST(ParserFuzzCorpus, SetCookieKeepsOnlyHarmlessCookies) {
  EXPECT_GT(ReplayCorpus("set_cookie", cookiefuzz::RunSetCookie), 0);
}

TEST(ParserFuzzCorpus, CookiesTxtReadsBackAsSaved) {
  EXPECT_GT(ReplayCorpus("cookies_txt", cookiefuzz::RunCookiesTxt), 0);
}

}  // namespace
