#pragma once
// Reader of a body in the chunked transfer coding of HTTP/1.1, a piece at a
// time as it arrives: chunk-size lines (hexadecimal, extensions after ";"
// ignored), chunk data, the last chunk of size 0 and the trailer lines up
// to the empty line that ends the body. Lines end with "\r\n" or a bare
// "\n". It copies nothing but the trailer lines: the data it finds are
// ranges of the bytes given to it.
#include <cstddef>
#include <string>
#include <string_view>

enum ChunkedResult : int {
  kChunkedMore = 0,            // all bytes given were taken; the body goes on
  kChunkedEnd = 1,             // the body ended (bytes after it were not taken)
  kChunkedBadSize = -1,        // a chunk-size line that is no size, or too large
  kChunkedBadFraming = -2,     // chunk data not followed by a line end
  kChunkedLongLine = -3,       // a chunk-size or trailer line over kChunkedLongestLine
  kChunkedLongTrailers = -4,   // trailer lines over kChunkedLongestTrailers in all
};

// Longest chunk-size line (extensions included) and trailer line read.
inline constexpr std::size_t kChunkedLongestLine = 4096;
// Most bytes of trailer lines kept in all.
inline constexpr std::size_t kChunkedLongestTrailers = 65536;

class ChunkedReader {
 public:
  // Reads from in (size bytes) up to the end of the next run of chunk data
  // (or further while there is none): *used is set to the bytes taken and
  // *data to the chunk data among them (empty when none; it points into in).
  // Call again with the rest until it answers other than kChunkedMore with
  // bytes left, or the bytes run out. An error is final: every later call
  // gives it again and takes nothing.
  [[nodiscard]] ChunkedResult Read(const char* in, std::size_t size, std::size_t* used, std::string_view* data);
  // True once the last chunk and the trailers were read.
  [[nodiscard]] bool ended() const { return state_ == kEnded; }
  // The trailer lines read, each with its line end, as received.
  [[nodiscard]] const std::string& trailers() const { return trailers_; }

 private:
  enum State { kSizeLine, kData, kDataEnd, kTrailer, kEnded, kFailed };
  ChunkedResult Fail(ChunkedResult why);
  ChunkedResult EndOfSizeLine();

  State state_ = kSizeLine;
  ChunkedResult failure_ = kChunkedMore;
  std::string line_;               // the line being read
  unsigned long long left_ = 0;    // chunk data bytes still to come
  bool cr_seen_ = false;           // after chunk data: "\r" read, "\n" expected
  std::string trailers_;
};
