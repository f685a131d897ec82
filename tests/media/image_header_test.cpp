/*
 * Checks the description lines built from the leading bytes of GIF and JPEG bodies. GIF bodies are
 * assembled from a screen descriptor, an optional colour table, extensions and an image
 * descriptor. Inspect runs ImageHeaderFrom, then GifFirstImageInterlaced on its own reader, then
 * GifReportLines, with a flag recording whether the Web Bug explanation was already given. The
 * cases cover the bad-size line, the colour count, the interlace search past tables and
 * extensions, bodies that end early, and escaping of markup. The JPEG cases check how the version
 * is printed.
 */
#include "crawlmere/media/image_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Expected explanation line; the link handed to GifReportLines appears both as the href and as the
// link text.
const std::string kExplanation =
    "A Web Bug is a graphic on a Web page that is designed to monitor who is reading the Web page.  Web Bugs are "
    "often invisible because they are typically only 1-by-1 pixels in size.  See <a "
    "href=\"https://faq.example/web-bugs.html\">https://faq.example/web-bugs.html</a> for more details.\n";
const std::string kWarning = "<font color=RED>Warning: possible Web Bug.</font><br>\n";
const std::string kBadSize = "<font color=RED>Invalid GIF (bad size)</font><br>\n";

// Two bytes, low byte first: U16(320) gives 0x40 then 0x01.
std::string U16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

// Signature, screen size, packed field, background and aspect bytes.
std::string Screen(const char* version, unsigned width, unsigned height, unsigned packed) {
  // Thirteen bytes in all. In the cases below, the low three bits of the packed field give 2 to
  // the power n+1 colours: 0x00 gives 2, 0x01 gives 4, and 0x07 or 0x87 give 256.
  return std::string(version) + U16(width) + U16(height) + static_cast<char>(packed) + std::string(2, '\0');
}

// An image descriptor whose packed field is the given byte.
std::string Image(unsigned packed) { return "\x2C" + U16(0) + U16(0) + U16(1) + U16(1) + static_cast<char>(packed); }

// Extensions the interlace search must step over whole: a fixed four-byte block, then a comment
// split into sub-blocks of 3 and 2 bytes and ended by a zero length.
const std::string kControlExtension = std::string("\x21\xF9\x04\x00\x00\x00\x00\x00", 8);
const std::string kCommentExtension = std::string("\x21\xFE\x03" "abc" "\x02" "de" "\x00", 10);

// One GIF case: the body, whether the explanation was shown before, and the exact lines expected
// in order.
struct GifCase {
  const char* name;
  std::string body;
  bool notice_shown_before;
  std::vector<std::string> lines;
};

// Header fields come from the raw bytes, while a separate reader scans for the first image. notice
// is read, and may be set, by GifReportLines.
std::vector<std::string> Inspect(const std::string& body, bool* notice) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
  ImageHeader header = ImageHeaderFrom(bytes, body.size());
  ByteReader reader(std::span(bytes, body.size()));
  bool interlaced = GifFirstImageInterlaced(reader);
  return GifReportLines(header, interlaced, notice, "https://faq.example/web-bugs.html");
}

TEST(InspectGifBytes, DescribesWarnsAndExplainsOnce) {
  // The 256-colour case needs 768 table bytes (3 × 256) before the image. In an image descriptor,
  // 0x40 marks interlacing and 0x80 does not. The 0x81 case's twelve table bytes are all 0x2C, the
  // image-separator byte, so they pass only if the table is skipped rather than scanned. Bodies
  // that end inside an extension, the descriptor or the table, or that hit the trailer first,
  // report no interlace.
  const GifCase cases[] = {
      {"1x1 web bug, first of the run", Screen("GIF89a", 1, 1, 0x00) + Image(0) + "\x3B", false,
       {"Image type: GIF89a, 1x1, 2 colors<br>\n", kWarning, kExplanation}},
      {"1x1 web bug, explanation already given", Screen("GIF89a", 1, 1, 0x00) + Image(0), true,
       {"Image type: GIF89a, 1x1, 2 colors<br>\n", kWarning}},
      {"zero width", Screen("GIF87a", 0, 10, 0x00) + Image(0), false,
       {kBadSize, "Image type: GIF87a, 0x10, 2 colors<br>\n"}},
      {"zero height", Screen("GIF87a", 10, 0, 0x01) + Image(0), false,
       {kBadSize, "Image type: GIF87a, 10x0, 4 colors<br>\n"}},
      {"256 colours, interlaced after the global table",
       Screen("GIF89a", 320, 200, 0x87) + std::string(768, '\x40') + Image(0x40), false,
       {"Image type: GIF89a, 320x200 interlaced, 256 colors<br>\n"}},
      {"extensions skipped before the image",
       Screen("GIF89a", 16, 16, 0x81) + std::string(12, '\x2C') + kControlExtension + kCommentExtension + Image(0x40),
       false, {"Image type: GIF89a, 16x16 interlaced, 4 colors<br>\n"}},
      {"local table flag is not the interlace flag", Screen("GIF89a", 16, 16, 0x00) + Image(0x80), false,
       {"Image type: GIF89a, 16x16, 2 colors<br>\n"}},
      {"no global table: image right after the screen", Screen("GIF89a", 64, 32, 0x07) + Image(0x47), false,
       {"Image type: GIF89a, 64x32 interlaced, 256 colors<br>\n"}},
      {"ends inside an extension", Screen("GIF89a", 64, 32, 0x00) + "\x21\xFE\x09" "abc", false,
       {"Image type: GIF89a, 64x32, 2 colors<br>\n"}},
      {"ends inside the image descriptor", Screen("GIF89a", 64, 32, 0x00) + "\x2C\x00\x00\x00\x00\x40\x40", false,
       {"Image type: GIF89a, 64x32, 2 colors<br>\n"}},
      {"trailer before any image", Screen("GIF89a", 64, 32, 0x00) + "\x3B" + Image(0x40), false,
       {"Image type: GIF89a, 64x32, 2 colors<br>\n"}},
      {"global table longer than the body", Screen("GIF89a", 64, 32, 0x87) + std::string(20, '\x2C'), false,
       {"Image type: GIF89a, 64x32, 256 colors<br>\n"}},
      {"markup in the version letters", Screen("GIF<b>", 2, 2, 0x00) + Image(0), false,
       {"Image type: GIF&lt;b&gt;, 2x2, 2 colors<br>\n"}},
      // Bytes past the end read as 0xFF: height 65535, packed 0xFF.
      {"body of eight bytes", std::string("GIF89a") + U16(1), false,
       {"Image type: GIF89a, 1x65535, 256 colors<br>\n"}},
  };
  // Each case starts from its own notice value so that one case cannot change another's expected
  // lines.
  for (const GifCase& c : cases) {
    bool notice = c.notice_shown_before;
    EXPECT_EQ(Inspect(c.body, &notice), c.lines) << c.name;
  }
}

// A 2x2 image leaves the flag unset; only the 1x1 image sets it. Once it is set, the warning is
// still given but the explanation is not.
TEST(InspectGifBytes, NoticeFlagIsSetByTheFirstWebBugOnly) {
  bool notice = false;
  Inspect(Screen("GIF89a", 2, 2, 0) + Image(0), &notice);
  EXPECT_FALSE(notice);
  Inspect(Screen("GIF89a", 1, 1, 0) + Image(0), &notice);
  EXPECT_TRUE(notice);
  std::vector<std::string> again = Inspect(Screen("GIF89a", 1, 1, 0) + Image(0), &notice);
  EXPECT_EQ(again, (std::vector<std::string>{"Image type: GIF89a, 1x1, 2 colors<br>\n", kWarning}));
}

TEST(DescribeJpeg, PadsMinorVersionToTwoDigits) {
  struct Case {
    unsigned major;
    unsigned minor;
    const char* line;
  };
  const Case cases[] = {
      {1, 2, "Image type: JPEG version 1.02<br>\n"},
      {1, 10, "Image type: JPEG version 1.10<br>\n"},
      {1, 9, "Image type: JPEG version 1.09<br>\n"},
      {2, 0, "Image type: JPEG version 2.00<br>\n"},
      {1, 255, "Image type: JPEG version 1.255<br>\n"},
  };
  for (const Case& c : cases) {
    // A JFIF APP0 prefix, a zero byte, then major and minor bytes. The minor part gets at least
    // two digits, so 2 prints as 02, 10 as 10 and 255 as 255.
    std::string body = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + '\0' + static_cast<char>(c.major) +
                       static_cast<char>(c.minor);
    ImageHeader header = ImageHeaderFrom(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    EXPECT_EQ(JpegReportLine(header), c.line);
  }
}

}  // namespace
