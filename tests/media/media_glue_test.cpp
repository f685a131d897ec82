// The stream-facing handlers: what they write to the logs and to the local
// copy, and where they leave the body stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "crawlmere/config/config_state.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/logs/logs_state.h"
#include "crawlmere/media/flash.h"
#include "crawlmere/media/jpeg_gif.h"
#include "crawlmere/media/media_state.h"
#include "tests/media/swf_builder.h"

namespace {

using swfbuild::File;
using swfbuild::Rect;
using swfbuild::Tag;
using swfbuild::U16;
using swfbuild::U32;
using swfbuild::U8;

// Reads the whole file as bytes; a file that could not be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Rewinds first, so the whole stream is returned whatever position writing left it at.
std::string ReadStream(std::FILE* f) {
  std::string out;
  std::rewind(f);
  for (int c; (c = std::getc(f)) != EOF;) out.push_back(static_cast<char>(c));
  return out;
}

// Each test gets fresh log state and its own temporary directory, holding a local and a remote log
// file.
class MediaGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLogsState();
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array and not a
    // literal.
    char pattern[] = "/tmp/crawlmere-media-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // A return of 1 is taken as success. Both channels are opened so that Logged can check that
    // each one received the same text.
    ASSERT_EQ(OpenChannel(kLogLocal, (dir_ + "/local.html").c_str(), "w"), 1);
    ASSERT_EQ(OpenChannel(kLogRemote, (dir_ + "/remote.html").c_str(), "w"), 1);
  }
  void TearDown() override {
    // Settings are global, so the FAQ link one test changes is put back to its default here before
    // later tests run.
    ResetLogsState();
    g_settings.WebBugFaqLink = kDefaultWebBugFaqLink;
    std::remove((dir_ + "/local.html").c_str());
    std::remove((dir_ + "/remote.html").c_str());
    rmdir(dir_.c_str());
  }
  // What both logs received; fails the test when they differ.
  std::string Logged() {
    // The channels are closed before the files are read, so the comparison covers everything the
    // test logged.
    CloseChannel(kLogLocal);
    CloseChannel(kLogRemote);
    std::string local = ReadFile(dir_ + "/local.html");
    EXPECT_EQ(local, ReadFile(dir_ + "/remote.html"));
    return local;
  }
  // A body stream positioned after a few bytes that are not part of it.
  static std::FILE* Body(const std::string& bytes) {
    // The four junk bytes put the body at offset 4. Tests can then check that handlers seek back
    // there, not to 0.
    std::FILE* f = std::tmpfile();
    std::fputs("junk", f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fseek(f, 4, SEEK_SET);
    return f;
  }
  std::string dir_;
  // The run's media state the handlers are given.
  MediaState media_;
};

// A 1x1 GIF with the interlace flag set in its image descriptor. It draws the Web Bug warning, and
// its line says interlaced.
const std::string kWebBugGif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(6, '\0') +
                               std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x40\x02\x02\x44\x01\x00\x3B", 16);

TEST_F(MediaGlue, GifIsDescribedOnceExplainedOnceAndStreamPutBack) {
  g_settings.WebBugFaqLink = "https://faq.example/bugs";
  std::FILE* body = Body(kWebBugGif);
  // Both calls return 0 and leave the stream at 4. The second call repeats the description and the
  // warning but not the explanation, since MediaState records that it was given.
  EXPECT_EQ(InspectGif(&media_, body, nullptr), 0);
  EXPECT_EQ(std::ftell(body), 4);
  EXPECT_EQ(InspectGif(&media_, body, nullptr), 0);
  EXPECT_EQ(std::ftell(body), 4);
  std::fclose(body);
  std::string line = "Image type: GIF89a, 1x1 interlaced, 2 colors<br>\n";
  std::string warning = "<font color=RED>Warning: possible Web Bug.</font><br>\n";
  std::string explanation =
      "A Web Bug is a graphic on a Web page that is designed to monitor who is reading the Web page.  Web Bugs are "
      "often invisible because they are typically only 1-by-1 pixels in size.  See <a "
      "href=\"https://faq.example/bugs\">https://faq.example/bugs</a> for more details.\n";
  // The explanation carries the link set in g_settings, so the handler reads the setting at call
  // time.
  EXPECT_EQ(Logged(), line + warning + explanation + line + warning);
  EXPECT_TRUE(media_.web_bug_notice_shown);
}

TEST_F(MediaGlue, JpegIsDescribedAndStreamPutBack) {
  std::FILE* body = Body(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x0A\x00", 14));
  EXPECT_EQ(InspectJpeg(&media_, body, nullptr), 0);
  EXPECT_EQ(std::ftell(body), 4);
  std::fclose(body);
  EXPECT_EQ(Logged(), "Image type: JPEG version 1.10<br>\n");
}

// A version-5 file is described and warned about but not copied: output stays empty and the body
// returns to its start. The version notice appears in the first call's log only, because
// MediaState keeps the shown flag.
TEST_F(MediaGlue, LaterFlashVersionIsLeftForCopyingFromItsStart) {
  std::FILE* body = Body(File(5, Rect(1, 0, 0, 0, 0), Tag(0, "")));
  std::FILE* output = std::tmpfile();
  EXPECT_EQ(RewriteFlash(&media_, body, output), 0);
  EXPECT_EQ(std::ftell(body), 4);
  EXPECT_EQ(RewriteFlash(&media_, body, output), 0);
  EXPECT_EQ(std::ftell(body), 4);
  EXPECT_EQ(ReadStream(output), "");
  std::fclose(body);
  std::fclose(output);
  std::string version = "File type: Shockwave Flash version 5.0<br>\n";
  EXPECT_EQ(Logged(), version +
                          "Warning: Only Shockwave Flash versions 1, 2, and 3 are supported by Crawlmere.  This "
                          "animation may not function properly if it accesses other URLs.<br>\n" +
                          version);
}

TEST_F(MediaGlue, InvalidFlashIsLeftForCopyingFromItsStart) {
  // Three bytes are too short for the eight-byte header. The error line ends without a newline.
  std::FILE* body = Body("FWS");
  EXPECT_EQ(RewriteFlash(&media_, body, nullptr), 0);
  EXPECT_EQ(std::ftell(body), 4);
  std::fclose(body);
  EXPECT_EQ(Logged(), "<font color=RED>Invalid Shockwave file</font><br>");
}

// Return 1 means a copy was written. The copy re-encodes the frame RECT with 8 bits instead of 16,
// keeps rate, count and tags, and drops the two trailing bytes and logs them. It ends with 0xFF,
// which the length field (8 header bytes plus the rest) does not count.
TEST_F(MediaGlue, FlashCopyIsWrittenWithMarkAndLength) {
  std::string tags = Tag(9, "\x01\x02\x03") + Tag(1, "") + Tag(0, "");
  std::FILE* body = Body(File(3, Rect(16, 0, 100, 0, 100), tags, "ab"));
  std::FILE* output = std::tmpfile();
  EXPECT_EQ(RewriteFlash(&media_, body, output), 1);
  std::string rest = Rect(8, 0, 100, 0, 100) + U16(0x0C00) + U16(1) + tags;
  std::string expected = "FWS" + U8(3) + U32(static_cast<std::uint32_t>(8 + rest.size())) + rest + U8(0xFF);
  EXPECT_EQ(ReadStream(output), expected);
  std::fclose(body);
  std::fclose(output);
  EXPECT_EQ(Logged(), "File type: Shockwave Flash version 3.0<br>\n<br>Omitting 2 extra bytes\n");
}

TEST_F(MediaGlue, FlashWithoutOutputStillReadsAndLogs) {
  std::FILE* body = Body(File(1, Rect(1, 0, 0, 0, 0), Tag(0, "")));
  // With a null output the file is still parsed and logged, and the result is still 1.
  EXPECT_EQ(RewriteFlash(&media_, body, nullptr), 1);
  std::fclose(body);
  EXPECT_EQ(Logged(), "File type: Shockwave Flash version 1.0<br>\n");
}

}  // namespace
