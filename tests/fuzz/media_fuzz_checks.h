/*
 * Each check runs the parser or rewriter under test on the fuzz bytes, compares two routes through
 * it and reports the first broken property as text. SWF input goes through RewriteSwf twice from a
 * memory buffer, once as a plain copy and once with ReshapingAdmission changing every URL's
 * length. The output must pass the swfcheck structure walk, and the modified run must match the
 * same rewrite done through C stdio streams. GIF and JPEG input is read from both a buffer and a
 * stream, which must agree on interlacing, and map lines are split on newlines and run through
 * every map-line operation.
 */
#pragma once
// What every input of the media and image-map fuzz targets must satisfy,
// shared by the fuzz targets and the unit test that replays the kept corpus.
// Each check returns an empty text, or what went wrong.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/html/map_lines.h"
#include "crawlmere/media/byte_reader.h"
#include "crawlmere/media/image_header.h"
#include "crawlmere/media/swf_rewriter.h"
#include "tests/fuzz/swf_structure_check.h"

namespace mediafuzz {

// Outcome of one RewriteSwf run: its return value, the bytes written and whether the rewriter
// reported reaching the end of the file; result stays -1 until a run sets it.
struct SwfPass {
  int result = -1;
  std::string out;
  bool reached_end = false;
};

// Admission that makes URLs longer, shorter or empty, so lengths must move.
inline std::string ReshapingAdmission(const std::string& url) {
  // The URL length mod 3 picks the reshaping. A 6-byte URL becomes empty, a 4-byte one keeps its
  // first 2 bytes, and a 5-byte one becomes "local/", the URL, "/" and 5 x characters. It depends
  // only on the URL, so repeated runs admit the same way.
  switch (url.size() % 3) {
    case 0:
      return "";
    case 1:
      return url.substr(0, url.size() / 2);
    default:
      return "local/" + url + "/" + std::string(url.size() % 200, 'x');
  }
}

// With modify false the hook returns every URL unchanged and links are not modified, giving a
// plain copy. The notice flag is local, so each run starts with the version notice unshown.
inline SwfPass RunSwf(std::span<const std::uint8_t> data, bool modify) {
  SwfPass pass;
  bool notice = false;
  FlashOptions options;
  options.modify_links = modify;
  options.version_notice_shown = &notice;
  FlashHooks hooks;
  hooks.admit = [modify](const std::string& url) { return modify ? ReshapingAdmission(url) : url; };
  ByteReader in(data);
  ByteWriter out;
  FlashRewriteInfo info;
  pass.result = RewriteSwf(in, out, options, hooks, &info);
  pass.out = out.Bytes();
  pass.reached_end = info.reached_end;
  return pass;
}

// The same rewrite through streams, as the program runs it.
inline std::string RunSwfThroughStreams(const std::uint8_t* data, std::size_t size, int* result) {
  *result = -1;
  // Zero bytes return an empty copy and leave result at -1.
  if (size == 0) return "";
  // fmemopen takes a non-const buffer, hence the cast; the stream is opened for reading only.
  std::FILE* in_stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  char* buffer = nullptr;
  std::size_t buffer_size = 0;
  std::FILE* out_stream = open_memstream(&buffer, &buffer_size);
  std::string out;
  if (in_stream != nullptr && out_stream != nullptr) {
    bool notice = false;
    FlashOptions options;
    options.modify_links = true;
    options.version_notice_shown = &notice;
    FlashHooks hooks;
    hooks.admit = ReshapingAdmission;
    ByteReader in(in_stream);
    ByteWriter writer(out_stream);
    *result = RewriteSwf(in, writer, options, hooks, nullptr);
    // open_memstream updates buffer and buffer_size on flush, so the flush must come before they
    // are read.
    std::fflush(out_stream);
    out.assign(buffer, buffer_size);
  }
  // Both streams are closed before the buffer is freed, and a stream that failed to open is
  // skipped. If either failed, nothing is rewritten and result stays -1.
  if (in_stream != nullptr) std::fclose(in_stream);
  if (out_stream != nullptr) std::fclose(out_stream);
  std::free(buffer);
  return out;
}

inline std::string CheckSwf(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  // A file counts as valid only with at least 8 bytes, "FWS" first and a fourth byte below 4.
  // Anything else must be refused with result 0 and no output, in both runs.
  bool valid = size >= 8 && data[0] == 'F' && data[1] == 'W' && data[2] == 'S' && data[3] < 4;
  for (bool modify : {false, true}) {
    SwfPass pass = RunSwf(bytes, modify);
    if (pass.result != (valid ? 1 : 0)) return "unexpected result " + std::to_string(pass.result);
    if (!valid) {
      if (!pass.out.empty()) return "wrote bytes for a file it refused";
      continue;
    }
    swfcheck::Walk walk = swfcheck::WalkCopy(pass.out);
    if (!walk.error.empty()) return (modify ? "modified copy: " : "copy: ") + walk.error;
    // Only the copy of a whole file is checked as a fixed point: rewriting the unmodified output
    // again must give identical bytes.
    if (!modify && pass.reached_end) {
      // A whole file written by the rewriter is its own rewrite.
      std::span<const std::uint8_t> copy(reinterpret_cast<const std::uint8_t*>(pass.out.data()), pass.out.size());
      SwfPass again = RunSwf(copy, false);
      if (again.out != pass.out) return "rewriting the copy changed it";
    }
    // The stream run uses the same reshaping admission as the modified buffer run, so it must
    // return 1 and give the same bytes.
    if (modify) {
      int stream_result = -1;
      std::string streamed = RunSwfThroughStreams(data, size, &stream_result);
      if (stream_result != 1 || streamed != pass.out) return "stream rewrite differs from buffer rewrite";
    }
  }
  return "";
}

inline std::string CheckGifJpeg(const std::uint8_t* data, std::size_t size) {
  // The header and the interlace flag are read from a bounds-checked buffer first; the reader's
  // position may reach size but never pass it.
  ImageHeader header = ImageHeaderFrom(data, size);
  ByteReader reader(std::span<const std::uint8_t>(data, size));
  bool interlaced = GifFirstImageInterlaced(reader);
  if (reader.Position() > size) return "reader went past the end";
  bool notice = false;
  std::vector<std::string> lines = GifReportLines(header, interlaced, &notice, "https://faq.example/");
  if (lines.empty() || lines.size() > 4) return "wrong number of GIF lines";
  // An optional first line starting "<font" can come before the description, so the description
  // sits at index 0 or 1.
  std::size_t description = lines[0].rfind("<font", 0) == 0 ? 1 : 0;
  if (description >= lines.size() || lines[description].rfind("Image type: ", 0) != 0) return "no GIF description";
  if (JpegReportLine(header).rfind("Image type: JPEG version ", 0) != 0) return "no JPEG description";
  // The stream comparison needs at least one byte. If the stream cannot be opened, the input
  // passes.
  if (size > 0) {
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (stream == nullptr) return "";
    ByteReader stream_reader(stream);
    bool stream_interlaced = GifFirstImageInterlaced(stream_reader);
    std::fclose(stream);
    if (stream_interlaced != interlaced) return "stream and buffer disagree on interlacing";
  }
  return "";
}

// Every line of the input through the map-line operations.
inline std::string CheckMapLines(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Lines are split on '\n'. A trailing newline ends the loop without an extra empty line, and a
  // last line without a newline is still checked.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    (void)ClassifyMapLine(line);
    (void)CernToNcsa(line);
    (void)NcsaToCern(line);
    (void)ConvertMapLine(line, 1);
    (void)ConvertMapLine(line, 2);
    // The conversions above run only to be exercised, and their results are dropped. Words are
    // indexed from 0, so index words is one past the last: it must read as empty, and replacing it
    // must leave the line unchanged.
    int words = MapWordCount(line);
    if (words < 0) return "negative word count";
    if (!MapWord(line, words).empty()) return "a word past the last one";
    if (ReplaceMapWord(line, words, "x") != line) return "replacing a missing word changed the line";
    // Only the first 8 words are replaced, which bounds the work done per line.
    for (int n = 0; n < words && n < 8; ++n) {
      if (MapWord(line, n).empty()) return "an empty word inside the count";
      (void)ReplaceMapWord(line, n, "");
      (void)ReplaceMapWord(line, n, "http://a.test/x");
    }
  }
  return "";
}

}  // namespace mediafuzz
