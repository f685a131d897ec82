/*
 * Turns the first bytes of a JPEG or GIF body into report text. ImageHeaderFrom builds the
 * fixed-size header that every describer indexes blindly, with missing bytes read as 0xFF.
 * GifFirstImageInterlaced is the only part that walks the body, through a ByteReader.
 * GifReportLines combines that result with the header and flips the caller's once-per-run flag
 * when it emits the web-bug explanation.
 */
#include "crawlmere/media/image_header.h"

namespace {

constexpr std::uint8_t kGifExtensionIntroducer = 0x21;
constexpr std::uint8_t kGifImageSeparator = 0x2C;
constexpr std::uint8_t kGifGlobalTableFlag = 0x80;
constexpr std::uint8_t kGifInterlaceFlag = 0x40;
constexpr int kGifScreenDescriptorEnd = 13;
constexpr int kGifImageDescriptorRest = 9;

// Little-endian 16-bit value at offset: bytes 0x40 0x01 give 320. Offsets 6 and 8 hold the screen
// width and height.
unsigned GifWord(const ImageHeader& header, int offset) {
  return header[offset] | (header[offset + 1] << 8);
}

// The low three bits n of the packed byte at index 10 give 2^(n+1) colours: 7 gives 256. A header
// cut short reads 0xFF there, so it also reports 256.
unsigned GifColourCount(const ImageHeader& header) { return 2u << (header[10] & 0x07); }

// Skips the data sub-blocks of an extension, up to its zero-length block.
int SkipSubBlocks(ByteReader& body) {
  for (;;) {
    std::uint8_t length = 0;
    if (body.GetU8(&length) != 0) return -1;
    if (length == 0) return 0;
    if (body.Skip(length) != 0) return -1;
  }
}

}  // namespace

ImageHeader ImageHeaderFrom(const std::uint8_t* bytes, std::size_t count) {
  ImageHeader header;
  // Prefilling with 0xFF makes every index past count well defined for the describers.
  header.fill(0xFF);
  for (std::size_t i = 0; i < count && i < header.size(); ++i) header[i] = bytes[i];
  return header;
}

std::string DescribeJpeg(const ImageHeader& header) {
  std::string text = "JPEG version " + std::to_string(header[11]) + ".";
  // The minor version always gets two digits: 2 prints "02" and 10 prints "10"; a missing byte
  // (0xFF) prints "255".
  if (header[12] <= 9) text += "0";
  text += std::to_string(header[12]);
  return text;
}

std::string JpegReportLine(const ImageHeader& header) { return "Image type: " + DescribeJpeg(header) + "<br>\n"; }

bool GifFirstImageInterlaced(ByteReader& body) {
  std::uint8_t screen[kGifScreenDescriptorEnd];
  if (body.GetBytes(screen, sizeof screen) != sizeof screen) return false;
  if ((screen[10] & kGifGlobalTableFlag) != 0) {
    // Three bytes per entry: a size field of 7 gives 3 * 256 = 768 bytes to skip.
    std::uint64_t table_bytes = 3ull * (2u << (screen[10] & 0x07));
    if (body.Skip(table_bytes) != 0) return false;
  }
  for (;;) {
    std::uint8_t introducer = 0;
    if (body.GetU8(&introducer) != 0) return false;
    if (introducer == kGifImageSeparator) {
      std::uint8_t descriptor[kGifImageDescriptorRest];
      if (body.GetBytes(descriptor, sizeof descriptor) != sizeof descriptor) return false;
      // The interlace flag sits in the packed byte that ends the nine descriptor bytes after the
      // separator.
      return (descriptor[kGifImageDescriptorRest - 1] & kGifInterlaceFlag) != 0;
    }
    // Anything but an extension before the first image (a trailer, junk)
    // means there is no image to look at.
    if (introducer != kGifExtensionIntroducer) return false;
    // The extension's label is read only to get past it; every extension is skipped the same way.
    std::uint8_t label = 0;
    if (body.GetU8(&label) != 0) return false;
    if (SkipSubBlocks(body) != 0) return false;
  }
}

std::string DescribeGif(const ImageHeader& header, bool interlaced) {
  // The version letters come from the remote file and land in the text of
  // the HTML logs: what could open markup is escaped, nothing else.
  std::string text;
  // At most six letters, stopping early at a zero byte; the 0xFF padding of a short header is
  // copied as it stands.
  for (int i = 0; i < 6 && header[i] != 0; ++i) {
    switch (header[i]) {
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      default:
        text += static_cast<char>(header[i]);
    }
  }
  text += ", " + std::to_string(GifWord(header, 6)) + "x" + std::to_string(GifWord(header, 8));
  if (interlaced) text += " interlaced";
  text += ", " + std::to_string(GifColourCount(header)) + " colors";
  return text;
}

std::vector<std::string> GifReportLines(const ImageHeader& header, bool interlaced, bool* notice_shown,
                                        std::string_view faq_link) {
  std::vector<std::string> lines;
  unsigned width = GifWord(header, 6);
  unsigned height = GifWord(header, 8);
  // A zero-size GIF still gets its description line after this warning.
  if (width == 0 || height == 0) lines.emplace_back("<font color=RED>Invalid GIF (bad size)</font><br>\n");
  lines.push_back("Image type: " + DescribeGif(header, interlaced) + "<br>\n");
  // Exactly 1x1 triggers the warning on every such image, while the explanation below appears only
  // once per flag.
  if (width == 1 && height == 1) {
    lines.emplace_back("<font color=RED>Warning: possible Web Bug.</font><br>\n");
    if (!*notice_shown) {
      *notice_shown = true;
      std::string link(faq_link);
      lines.push_back(
          "A Web Bug is a graphic on a Web page that is designed to monitor who is reading the Web page.  "
          "Web Bugs are often invisible because they are typically only 1-by-1 pixels in size.  See <a href=\"" +
          link + "\">" + link + "</a> for more details.\n");
    }
  }
  return lines;
}
