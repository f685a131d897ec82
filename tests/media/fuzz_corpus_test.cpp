// Replays the inputs kept from fuzzing through the same checks the fuzz
// targets apply, so that the normal build guards against their return.
#include "tests/fuzz/media_fuzz_checks.h"
#include "tests/fuzz/style_sheet_fuzz_check.h"
#include "tests/support/corpus_replay.h"

namespace {

int ReplayCorpus(const char* target, corpus::Check check) { return corpus::Replay(target, check); }

TEST(FuzzCorpus, SwfInputsRewriteIntoReadableCopies) { EXPECT_GT(ReplayCorpus("swf", mediafuzz::CheckSwf), 0); }

TEST(FuzzCorpus, GifJpegInputsAreDescribed) { EXPECT_GT(ReplayCorpus("gif_jpeg", mediafuzz::CheckGifJpeg), 0); }

TEST(FuzzCorpus, ImageMapLinesConvert) { EXPECT_GT(ReplayCorpus("image_map", mediafuzz::CheckMapLines), 0); }

TEST(FuzzCorpus, StyleSheetReferencesRewriteInPlace) {
  EXPECT_GT(ReplayCorpus("style_sheet", stylefuzz::CheckStyleSheet), 0);
}

TEST(FuzzCorpus, StyleSheetsReadInPiecesAsWhole) {
  EXPECT_GT(ReplayCorpus("style_stream", stylefuzz::CheckStyleSheetStream), 0);
}

}  // namespace
