/*
 * Reads a body in the chunked coding as a state machine that is fed whatever bytes have arrived.
 * Read moves through the size line, the chunk data, the line end after the data, then the trailer
 * lines, and ends in either an ended or a failed state. Between calls it keeps only the unfinished
 * line, the bytes still owed to the current chunk and the trailer text. EndOfSizeLine turns a
 * finished size line into a byte count. Fail records an error so that every later call returns
 * that error at once. Read stops after each run of chunk data so the caller can use it before
 * reading on.
 */
#include "crawlmere/net/chunked_reader.h"

#include <algorithm>

namespace {

// Largest chunk size read: far beyond any real chunk, and far from overflow.
constexpr unsigned long long kLargestChunk = 1ULL << 48;

// Returns -1 for any character that is not a hexadecimal digit; that ends the scan of the size
// digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Also clears the partial line; from then on Read returns failure_ at entry and takes no bytes.
ChunkedResult ChunkedReader::Fail(ChunkedResult why) {
  state_ = kFailed;
  failure_ = why;
  line_.clear();
  return why;
}

// The size line is complete in line_ (its line end removed): a hexadecimal
// size, optional blanks, then nothing or extensions after ";".
ChunkedResult ChunkedReader::EndOfSizeLine() {
  std::string_view text(line_);
  // Read stores the "\r" of a "\r\n" ending in line_, so it is dropped here; a line ended by a
  // bare "\n" has none to drop.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::size_t i = 0;
  unsigned long long size = 0;
  while (i < text.size() && HexValue(text[i]) >= 0) {
    size = size * 16 + static_cast<unsigned long long>(HexValue(text[i]));
    // Checking after every digit keeps size at or below 2^48 before the next multiply, so the
    // arithmetic never nears overflow. "1" followed by 12 zeros is exactly 2^48 and is accepted;
    // one more digit fails.
    if (size > kLargestChunk) return Fail(kChunkedBadSize);
    ++i;
  }
  // An empty line, or one that starts with a non-hex character, has no size.
  if (i == 0) return Fail(kChunkedBadSize);
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // After the digits and blanks only ";" (extensions, skipped unread) or the end may follow; "1a
  // x" fails.
  if (i < text.size() && text[i] != ';') return Fail(kChunkedBadSize);
  line_.clear();
  left_ = size;
  state_ = size == 0 ? kTrailer : kData;
  return kChunkedMore;
}

ChunkedResult ChunkedReader::Read(const char* in, std::size_t size, std::size_t* used, std::string_view* data) {
  *used = 0;
  *data = std::string_view();
  if (state_ == kFailed) return failure_;
  std::size_t i = 0;
  while (i < size) {
    switch (state_) {
      case kSizeLine: {
        const char c = in[i++];
        if (c == '\n') {
          const ChunkedResult r = EndOfSizeLine();
          if (r != kChunkedMore) {
            *used = i;
            return r;
          }
        } else {
          // Checked before the push, so line_ never holds more than kChunkedLongestLine bytes; the
          // next byte that is not "\n" fails.
          if (line_.size() >= kChunkedLongestLine) {
            *used = i;
            return Fail(kChunkedLongLine);
          }
          line_.push_back(c);
        }
        break;
      }
      case kData: {
        // Takes as much as the chunk still owes, or as much as was given if that is less; the
        // result is at most size - i, so the cast loses nothing.
        const std::size_t take = static_cast<std::size_t>(std::min<unsigned long long>(left_, size - i));
        *data = std::string_view(in + i, take);
        i += take;
        left_ -= take;
        if (left_ == 0) {
          state_ = kDataEnd;
          cr_seen_ = false;
        }
        // One run of data per call: the caller uses it before reading on.
        *used = i;
        return kChunkedMore;
      }
      case kDataEnd: {
        const char c = in[i++];
        // Accepts a single "\r" before the "\n", or a bare "\n"; "\r\r" fails.
        if (c == '\r' && !cr_seen_) {
          cr_seen_ = true;
        } else if (c == '\n') {
          state_ = kSizeLine;
        } else {
          *used = i;
          return Fail(kChunkedBadFraming);
        }
        break;
      }
      case kTrailer: {
        const char c = in[i++];
        line_.push_back(c);
        if (c != '\n') {
          // The byte has already been pushed, so a trailer line may hold kChunkedLongestLine bytes
          // before its "\n".
          if (line_.size() > kChunkedLongestLine) {
            *used = i;
            return Fail(kChunkedLongLine);
          }
          break;
        }
        // An empty line ends the trailers and the body; bytes after it are left untaken.
        if (line_ == "\n" || line_ == "\r\n") {
          line_.clear();
          state_ = kEnded;
          *used = i;
          return kChunkedEnd;
        }
        // The limit counts all kept trailer lines, including their line ends.
        if (trailers_.size() + line_.size() > kChunkedLongestTrailers) {
          *used = i;
          return Fail(kChunkedLongTrailers);
        }
        trailers_ += line_;
        line_.clear();
        break;
      }
      case kEnded:
        *used = i;
        return kChunkedEnd;
      case kFailed:
        *used = i;
        return failure_;
    }
  }
  *used = i;
  // Reached only when the bytes ran out.
  return state_ == kEnded ? kChunkedEnd : kChunkedMore;
}
