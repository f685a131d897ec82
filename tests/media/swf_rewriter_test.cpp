/*
 * Drives RewriteSwf end to end on fixtures built with swfbuild, then re-parses each copy with
 * swfcheck's WalkCopy into tags and GetURL actions. Rewrite wires the hooks to record every URL
 * offered for admission, every link shown and every log line, and returns the result code, bytes
 * and end flag. The tests cover URL replacement in the four tag kinds that hold actions,
 * re-encoding of RECT, MATRIX and CXFORMWITHALPHA records with the fewest bits, and header length
 * bookkeeping. They also cover version and signature checks, string limits, and truncated or
 * inconsistent inputs.
 */
#include "crawlmere/media/swf_rewriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fuzz/swf_structure_check.h"
#include "tests/media/swf_builder.h"

namespace {

using swfbuild::Actions;
using swfbuild::BitsToBytes;
using swfbuild::Field;
using swfbuild::File;
using swfbuild::GetUrl;
using swfbuild::Rect;
using swfbuild::Str;
using swfbuild::Tag;
using swfbuild::U16;
using swfbuild::U32;
using swfbuild::U8;

// What one rewrite saw and wrote.
struct Outcome {
  int result = -1;
  std::string out;
  std::vector<std::string> admitted;
  std::vector<std::string> shown;
  std::vector<std::string> logs;
  bool reached_end = false;
};

// Admission hands back a long local name so that tags grow past 62 bytes.
std::string LocalName(const std::string& url) {
  // Keeps the last path part, so kOne gives "local/", fifty p's, "/one.html": 65 characters. A
  // GetURL holding it is already over 62 bytes.
  return "local/" + std::string(50, 'p') + "/" + url.substr(url.rfind('/') + 1);
}

// With no notice passed, each call gets its own unset flag. admit can be swapped to feed
// replacements of any length.
Outcome Rewrite(const std::string& file, bool modify, bool* notice = nullptr,
            std::string (*admit)(const std::string&) = LocalName) {
  Outcome run;
  bool own_notice = false;
  FlashOptions options;
  options.modify_links = modify;
  options.version_notice_shown = notice != nullptr ? notice : &own_notice;
  FlashHooks hooks;
  // Records each URL before admitting it, so tests can compare the order of admission with file
  // order.
  hooks.admit = [&run, admit](const std::string& url) {
    run.admitted.push_back(url);
    return admit(url);
  };
  hooks.show_link = [&run](const std::string& url) { run.shown.push_back(url); };
  hooks.log = [&run](const std::string& line) { run.logs.push_back(line); };
  ByteReader in(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  ByteWriter out;
  FlashRewriteInfo info;
  run.result = RewriteSwf(in, out, options, hooks, &info);
  run.out = out.Bytes();
  run.reached_end = info.reached_end;
  return run;
}

const std::string kOne = "http://a.test/one.html";
const std::string kTwo = "http://a.test/two.html";
const std::string kThree = "http://a.test/three.html";
const std::string kFour = "http://a.test/four.html";
const std::string kFive = "http://a.test/five.html";

// MATRIX: scale written as 1.0 with 18 bits, no rotation, translation
// (100, -50) with 10 bits; rewritten it needs neither the scale nor more
// than 8 translation bits.
const std::string kButtonMatrixIn =
    BitsToBytes("1 10010" + Field(18, 0x10000) + Field(18, 0x10000) + "0 01010" + Field(10, 100) + Field(10, -50));
// The same placement with no scale: 100 needs 7 bits plus sign, hence a width of 8.
const std::string kButtonMatrixOut = BitsToBytes("0 0 01000 01100100 11001110");
// CXFORMWITHALPHA: multiplication terms all 256 and additions (10, 0, 0, -3)
// with 12 bits; rewritten only the additions remain, with 5 bits.
const std::string kCxformIn = BitsToBytes("1 1 1100" + Field(12, 256) + Field(12, 256) + Field(12, 256) +
                                          Field(12, 256) + Field(12, 10) + Field(12, 0) + Field(12, 0) +
                                          Field(12, -3));
const std::string kCxformOut = BitsToBytes("1 0 0101 01010 00000 00000 11101");
const std::string kIdentityMatrix = BitsToBytes("0 0 00000");

// DefineButton body: id 1, one record (a flags byte of 0x0F, character 2, depth 1 and the
// oversized matrix), a zero ending the records, then one GetURL with target _blank.
std::string ButtonBody() {
  std::string record = U8(0x0F) + U16(2) + U16(1) + kButtonMatrixIn;
  return U16(1) + record + U8(0) + Actions({GetUrl(kTwo, "_blank")});
}

// DefineButton2 body: id 3, a flags byte, then the offset to the first condition. That offset is 2
// plus the record bytes, since it counts from its own field. The records carry a colour transform
// after the matrix. The first condition's own offset is 2 plus the rest of its bytes, and the
// second's offset of 0 marks it as last.
std::string Button2Body() {
  std::string records = U8(0x08) + U16(2) + U16(2) + kIdentityMatrix + kCxformIn + U8(0);
  std::string second = U16(0) + U16(0x0001) + Actions({GetUrl(kFour, "_top"), U8(0x06)});
  std::string first_rest = U16(0x0008) + Actions({GetUrl(kThree, "")});
  std::string first = U16(static_cast<unsigned>(2 + first_rest.size())) + first_rest;
  return U16(3) + U8(0) + U16(static_cast<unsigned>(2 + records.size())) + records + first + second;
}

// A sprite with id 4 and one frame, holding its own DoAction with a GetURL, a ShowFrame and an End
// tag. The rewriter must descend into it.
std::string SpriteBody() {
  return U16(4) + U16(1) + Tag(12, Actions({GetUrl(kFive, "")})) + Tag(1, "") + Tag(0, "");
}

// A version-3 file with GetURLs in each of the four tags that hold actions,
// a frame RECT written with more bits than it needs and three trailing bytes.
std::string FourTagFile() {
  // The GetURL sits between a one-byte action and a long action with two data bytes, so it has to
  // be found among other actions.
  std::string do_action = Actions({U8(0x07), GetUrl(kOne, ""), U8(0x81) + U16(2) + U16(5)});
  std::string tags = Tag(9, "\x01\x02\x03") + Tag(12, do_action) + Tag(7, ButtonBody()) + Tag(34, Button2Body()) +
                     Tag(39, SpriteBody()) + Tag(1, "") + Tag(0, "");
  // The RECT is written with 20 bits, though 11000 needs only 15.
  return File(3, Rect(20, 0, 11000, 0, 8000), tags, "XYZ");
}

std::vector<unsigned> Codes(const std::vector<swfcheck::Tag>& tags) {
  std::vector<unsigned> codes;
  for (const auto& t : tags) codes.push_back(t.code);
  return codes;
}

TEST(RewriteSwf, AdmitsAndReplacesEveryGetUrlWithLengthsAndOffsetsRecomputed) {
  Outcome run = Rewrite(FourTagFile(), true);
  ASSERT_EQ(run.result, 1);
  // Admission follows file order: the DoAction, the button, both button2 conditions, then the
  // DoAction inside the sprite.
  EXPECT_EQ(run.admitted, (std::vector<std::string>{kOne, kTwo, kThree, kFour, kFive}));
  std::vector<std::string> local = {LocalName(kOne), LocalName(kTwo), LocalName(kThree), LocalName(kFour),
                                    LocalName(kFive)};
  EXPECT_EQ(run.shown, local);
  EXPECT_EQ(run.logs, (std::vector<std::string>{"File type: Shockwave Flash version 3.0<br>\n",
                                                "<br>Omitting 3 extra bytes\n"}));

  // An empty error means every tag length, action length and button2 offset in the copy agrees
  // with its contents after the replacements grew them.
  swfcheck::Walk walk = swfcheck::WalkCopy(run.out);
  ASSERT_EQ(walk.error, "");
  EXPECT_EQ(Codes(walk.tags), (std::vector<unsigned>{9, 12, 7, 34, 39, 1, 0}));
  ASSERT_EQ(walk.get_urls.size(), 5u);
  // Targets are kept as given while URLs are replaced.
  std::vector<std::string> targets = {"", "_blank", "", "_top", ""};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(walk.get_urls[i].url, local[i]);
    EXPECT_EQ(walk.get_urls[i].target, targets[i]);
  }
  // The DoAction outgrew 62 bytes and takes the long header.
  EXPECT_TRUE(walk.tags[1].long_form);
  EXPECT_GT(walk.tags[1].length, 62u);
  // The other tags are copied, the trailing bytes are not.
  EXPECT_EQ(run.out.substr(walk.tags[0].body_at, 3), "\x01\x02\x03");
  EXPECT_EQ(run.out.find("XYZ"), std::string::npos);
}

TEST(RewriteSwf, ReencodesFrameRectWithFifteenBits) {
  Outcome run = Rewrite(FourTagFile(), true);
  ASSERT_EQ(run.result, 1);
  std::string rect = Rect(15, 0, 11000, 0, 8000);
  EXPECT_EQ(run.out.substr(0, 4), std::string("FWS\x03", 4));
  EXPECT_EQ(run.out.substr(8, rect.size()), rect);
  EXPECT_EQ(run.out.substr(8 + rect.size(), 4), U16(0x0C00) + U16(1));
}

TEST(RewriteSwf, ReencodesButtonMatrixAndColourTransformWithMinimalBits) {
  Outcome run = Rewrite(FourTagFile(), true);
  swfcheck::Walk walk = swfcheck::WalkCopy(run.out);
  ASSERT_EQ(walk.error, "");
  const swfcheck::Tag& button = walk.tags[2];
  EXPECT_EQ(run.out.substr(button.body_at, 7), U16(1) + U8(0x0F) + U16(2) + U16(1));
  EXPECT_EQ(run.out.substr(button.body_at + 7, kButtonMatrixOut.size()), kButtonMatrixOut);
  const swfcheck::Tag& button2 = walk.tags[3];
  // Skips the button2 id, flags and offset (5 bytes), then the record's flags, character and depth
  // (5 bytes) and the identity matrix, to land on the colour transform.
  std::size_t cxform_at = button2.body_at + 5 + 5 + kIdentityMatrix.size();
  EXPECT_EQ(run.out.substr(cxform_at, kCxformOut.size()), kCxformOut);
}

TEST(RewriteSwf, EndsWithMarkByteNotCountedInLength) {
  Outcome run = Rewrite(FourTagFile(), true);
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(static_cast<unsigned char>(run.out.back()), 0xFF);
  // The length field at offset 4 equals the size minus the trailing 0xFF.
  EXPECT_EQ(swfcheck::U32(run.out, 4), run.out.size() - 1);
  EXPECT_EQ(run.out.substr(run.out.size() - 3, 2), U16(0));  // the End tag
}

TEST(RewriteSwf, WithoutModifyKeepsUrlsButStillReencodes) {
  Outcome run = Rewrite(FourTagFile(), false);
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.admitted, (std::vector<std::string>{kOne, kTwo, kThree, kFour, kFive}));
  EXPECT_EQ(run.shown, run.admitted);
  swfcheck::Walk walk = swfcheck::WalkCopy(run.out);
  ASSERT_EQ(walk.error, "");
  ASSERT_EQ(walk.get_urls.size(), 5u);
  EXPECT_EQ(walk.get_urls[0].url, kOne);
  EXPECT_EQ(walk.get_urls[3].url, kFour);
  // Without modify the URLs are unchanged, so the DoAction stays under 62 bytes and keeps the
  // short header. The RECT is still shrunk to 15 bits.
  EXPECT_FALSE(walk.tags[1].long_form);
  std::string rect = Rect(15, 0, 11000, 0, 8000);
  EXPECT_EQ(run.out.substr(8, rect.size()), rect);
}

TEST(RewriteSwf, RewritingItsOwnCopyChangesNothing) {
  // A copy already holds the fewest-bit encodings and no trailing bytes. A second pass therefore
  // reproduces it byte for byte and logs no Omitting line.
  Outcome first = Rewrite(FourTagFile(), false);
  ASSERT_TRUE(first.reached_end);
  Outcome second = Rewrite(first.out, false);
  EXPECT_EQ(second.result, 1);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.logs, (std::vector<std::string>{"File type: Shockwave Flash version 3.0<br>\n"}));
}

TEST(RewriteSwf, KeepsLongHeaderFormOfShortTags) {
  // Tags that arrive with the long header keep it even with short bodies: lengths 3 and 1, the
  // empty action list being its terminating zero. The End tag stays short.
  std::string tags = Tag(9, "abc", true) + Tag(12, Actions({}), true) + Tag(0, "");
  Outcome run = Rewrite(File(2, Rect(1, 0, 0, 0, 0), tags), true);
  swfcheck::Walk walk = swfcheck::WalkCopy(run.out);
  ASSERT_EQ(walk.error, "");
  ASSERT_EQ(walk.tags.size(), 3u);
  EXPECT_TRUE(walk.tags[0].long_form);
  EXPECT_EQ(walk.tags[0].length, 3u);
  EXPECT_TRUE(walk.tags[1].long_form);
  EXPECT_EQ(walk.tags[1].length, 1u);
  EXPECT_FALSE(walk.tags[2].long_form);
}

TEST(RewriteSwf, LaterVersionsAreLoggedAndLeftForCopying) {
  bool notice = false;
  std::string file = File(5, Rect(1, 0, 0, 0, 0), Tag(12, Actions({GetUrl(kOne, "")})) + Tag(0, ""));
  // The first unsupported file sets the shared flag and gets the warning. The second logs only its
  // version line. Result 0 comes with nothing written and nothing admitted.
  Outcome first = Rewrite(file, true, &notice);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_TRUE(first.admitted.empty());
  EXPECT_EQ(first.logs,
            (std::vector<std::string>{"File type: Shockwave Flash version 5.0<br>\n",
                                      "Warning: Only Shockwave Flash versions 1, 2, and 3 are supported by Crawlmere.  "
                                      "This animation may not function properly if it accesses other URLs.<br>\n"}));
  EXPECT_TRUE(notice);
  Outcome second = Rewrite(file, true, &notice);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.logs, (std::vector<std::string>{"File type: Shockwave Flash version 5.0<br>\n"}));
}

TEST(RewriteSwf, RefusesBodiesWithoutShockwaveHeader) {
  // An empty body, two letters, seven bytes (one short of a header), another format's signature,
  // and a lowercase signature. Each gives 0 and only the invalid-file line.
  const std::string inputs[] = {
      "",
      "FW",
      std::string("FWS\x03\x10\x00\x00", 7),
      std::string("GIF89a\x01\x00\x01\x00", 10),
      std::string("fws\x03\x10\x00\x00\x00\x00\x00", 10),
  };
  for (const std::string& input : inputs) {
    Outcome run = Rewrite(input, true);
    EXPECT_EQ(run.result, 0) << input.size();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.logs, (std::vector<std::string>{"<font color=RED>Invalid Shockwave file</font><br>"}));
  }
}

TEST(RewriteSwf, DollarEndsTheKeptText) {
  // Text from a '$' onward is dropped from both the URL and the target: what is admitted and what
  // is written both stop there.
  std::string tags = Tag(12, Actions({GetUrl("http://a.test/x.html$frame=2", "_se$lf")})) + Tag(0, "");
  Outcome run = Rewrite(File(3, Rect(1, 0, 0, 0, 0), tags), false);
  EXPECT_EQ(run.admitted, (std::vector<std::string>{"http://a.test/x.html"}));
  swfcheck::Walk walk = swfcheck::WalkCopy(run.out);
  ASSERT_EQ(walk.error, "");
  ASSERT_EQ(walk.get_urls.size(), 1u);
  EXPECT_EQ(walk.get_urls[0].url, "http://a.test/x.html");
  EXPECT_EQ(walk.get_urls[0].target, "_se");
}

// Used as the admit hook, so the replacement is longer than the limit on written URLs.
std::string VeryLongResult(const std::string&) { return std::string(5000, 'b'); }

TEST(RewriteSwf, CutsReadStringsAndReplacements) {
  std::string tags = Tag(12, Actions({GetUrl(std::string(5000, 'a'), "")})) + Tag(0, "");
  Outcome run = Rewrite(File(3, Rect(1, 0, 0, 0, 0), tags), true, nullptr, VeryLongResult);
  ASSERT_EQ(run.admitted.size(), 1u);
  // Read URLs are cut to 4095 characters and replacements to 4096, and the copy still parses.
  EXPECT_EQ(run.admitted[0], std::string(4095, 'a'));
  swfcheck::Walk walk = swfcheck::WalkCopy(run.out);
  ASSERT_EQ(walk.error, "");
  ASSERT_EQ(walk.get_urls.size(), 1u);
  EXPECT_EQ(walk.get_urls[0].url, std::string(4096, 'b'));
}

TEST(RewriteSwf, EveryTruncationGivesAReadableCopy) {
  std::string file = FourTagFile();
  // Every prefix of the file is tried. Below eight bytes there is no full header and nothing is
  // written. From eight bytes on, each prefix must give result 1 and a copy that parses.
  for (std::size_t n = 0; n <= file.size(); ++n) {
    Outcome run = Rewrite(file.substr(0, n), true);
    if (n < 8) {
      EXPECT_EQ(run.result, 0) << n;
      continue;
    }
    ASSERT_EQ(run.result, 1) << n;
    EXPECT_EQ(swfcheck::WalkCopy(run.out).error, "") << "cut at " << n;
  }
}

struct HostileCase {
  const char* name;
  std::string file;
  std::size_t admitted;
};

TEST(RewriteSwf, HostileFilesGiveReadableCopies) {
  std::string rect = Rect(1, 0, 0, 0, 0);
  std::string url_action = GetUrl(kOne, "");
  // admitted is the number of URLs still found before the data runs out. A DoAction announcing 4
  // GB and a GetURL whose length passes the tag still yield their URL. A GetURL without
  // terminators also yields one. Action data past the tag, and a sprite whose inner tag overruns
  // it, yield none.
  const HostileCase cases[] = {
      {"tag longer than the file", File(3, rect, U16((9 << 6) | 63) + U32(0xFFFFFFF0u) + "abc"), 0},
      {"DoAction announcing 4 GB", File(3, rect, U16((12 << 6) | 63) + U32(0xFFFFFFFFu) + Actions({url_action})), 1},
      {"GetURL length past the tag", File(3, rect, Tag(12, U8(0x83) + U16(0xFFFF) + Str(kOne))), 1},
      {"action data past the tag", File(3, rect, Tag(12, U8(0x96) + U16(0x4000) + "ab") + Tag(0, "")), 0},
      {"GetURL without terminators", File(3, rect, Tag(12, U8(0x83) + U16(5) + "abcdefgh") + Tag(0, "")), 1},
      {"button2 conditions of no content",
       File(3, rect, Tag(34, U16(1) + U8(0) + U16(3) + U8(0) + U16(4) + U16(0) + U16(4) + U16(0)) + Tag(0, "")), 0},
      {"button2 offset without conditions", File(3, rect, Tag(34, U16(1) + U8(0) + U16(9)) + Tag(0, "")), 0},
      {"button record cut in its matrix",
       File(3, rect, Tag(7, U16(1) + U8(1) + U16(2) + U16(3) + BitsToBytes("1 11111")) + Tag(0, "")), 0},
      {"sprite holding a tag longer than itself",
       File(3, rect, Tag(39, U16(1) + U16(1) + U16((9 << 6) | 40) + "abc") + Tag(0, "")), 0},
      {"empty rewritten tags", File(3, rect, Tag(7, "") + Tag(34, "") + Tag(39, "") + Tag(12, "") + Tag(0, "")), 0},
      {"frame RECT of 31-bit fields", File(3, Rect(31, -(1 << 30), (1 << 30) - 1, 0, 0), Tag(0, "")), 0},
      {"header only", std::string("FWS\x01\x08\x00\x00\x00", 8), 0},
      {"length field smaller than the file", "FWS" + U8(3) + U32(4) + rect + U32(0) + Tag(0, "") + "extra", 0},
  };
  for (const HostileCase& c : cases) {
    Outcome run = Rewrite(c.file, true);
    EXPECT_EQ(run.result, 1) << c.name;
    EXPECT_EQ(swfcheck::WalkCopy(run.out).error, "") << c.name;
    EXPECT_EQ(run.admitted.size(), c.admitted) << c.name;
  }
}

TEST(RewriteSwf, CopyOfATagCutShortAnnouncesWhatWasCopied) {
  // A long-header tag announcing 1000 bytes, with only four present, is copied with its length set
  // to the four bytes actually copied.
  Outcome run = Rewrite(File(3, Rect(1, 0, 0, 0, 0), U16((9 << 6) | 63) + U32(1000) + "abcd"), true);
  swfcheck::Walk walk = swfcheck::WalkCopy(run.out);
  ASSERT_EQ(walk.error, "");
  ASSERT_EQ(walk.tags.size(), 1u);
  EXPECT_EQ(walk.tags[0].length, 4u);
}

TEST(RewriteSwf, ThirtyOneBitRectKeepsItsValues) {
  // 31 bits is the widest RECT field. Values that need all 31 bits come back unchanged, at the
  // same width.
  Outcome run = Rewrite(File(3, Rect(31, -(1 << 30), (1 << 30) - 1, 0, 0), Tag(0, "")), true);
  std::string rect = Rect(31, -(1 << 30), (1 << 30) - 1, 0, 0);
  EXPECT_EQ(run.out.substr(8, rect.size()), rect);
}

}  // namespace
