/*
 * Adapts the image describers to a body stream. Each peek remembers the stream position, reads,
 * and seeks back, so the header peek and the GIF walk both start at the same place. Their results
 * then go to both logs.
 */
#include "crawlmere/media/jpeg_gif.h"

#include "crawlmere/base/settings.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/media/byte_reader.h"
#include "crawlmere/media/image_header.h"
#include "crawlmere/media/media_state.h"

namespace {

// The first bytes of the body, 0xFF past its end, with the stream put back.
ImageHeader PeekHeader(std::FILE* body) {
  std::uint8_t bytes[sizeof(ImageHeader)];
  // When ftell fails (start below 0), the stream is left where the read stopped, and later peeks
  // start from there.
  long start = std::ftell(body);
  std::size_t got = std::fread(bytes, 1, sizeof bytes, body);
  if (start >= 0) std::fseek(body, start, SEEK_SET);
  // got may be anything from 0 up to the array size; ImageHeaderFrom pads the rest.
  return ImageHeaderFrom(bytes, got);
}

bool PeekInterlaced(std::FILE* body) {
  long start = std::ftell(body);
  // A fresh reader counts its position from the current stream position, which is the start of the
  // body.
  ByteReader reader(body);
  bool interlaced = GifFirstImageInterlaced(reader);
  if (start >= 0) std::fseek(body, start, SEEK_SET);
  return interlaced;
}

}  // namespace

int InspectJpeg(MediaState* /*media*/, std::FILE* body, std::FILE* /*output*/) {
  if (body == nullptr) return 0;
  LogWrite(kLogBoth, "%s", JpegReportLine(PeekHeader(body)).c_str());
  return 0;
}

int InspectGif(MediaState* media, std::FILE* body, std::FILE* /*output*/) {
  if (body == nullptr) return 0;
  ImageHeader header = PeekHeader(body);
  // This must come after PeekHeader has restored the position, so that the walk starts at the GIF
  // signature.
  bool interlaced = PeekInterlaced(body);
  for (const std::string& line : GifReportLines(header, interlaced, &media->web_bug_notice_shown, g_settings.WebBugFaqLink)) {
    LogWrite(kLogBoth, "%s", line.c_str());
  }
  return 0;
}
