#pragma once
// Undoes the codings of an HTTP answer while it streams in, so that what is
// spooled (and then parsed, stored and shown) is what a browser shows: the
// head of the final answer (interim 1xx heads passed over), then the body
// with its chunked transfer coding and its content codings (gzip, deflate,
// br, in any order listed) undone.
//
// The head is written as received except for the lines that described a
// coding now undone: "Transfer-Encoding" when the transfer codings were
// undone, "Content-Encoding" when the content codings were, and
// "Content-Length" with either (it counted coded bytes). The copy saved with
// its head then reads as an answer that came without any coding. Trailer
// lines of a chunked body are read and passed over: a field sent after the
// body may not be taken into the head unless its definition allows it.
//
// An answer with a coding that cannot be undone (an unknown name) keeps
// that coding, and its head line, as received; so does an answer whose
// head is no HTTP head or is longer than kLongestDecodedHead. Memory stays
// bounded: the head, a chunk-size line, the trailers and one buffer per
// content coding.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "crawlmere/net/chunked_reader.h"
#include "crawlmere/platform/content_decoder.h"

// Longest head read for decoding.
inline constexpr std::size_t kLongestDecodedHead = 65536;

// Bounds on what a coded body may become (a decompression bomb is stopped).
// They apply to bodies with content codings undone.
struct DecodeLimits {
  long long most_bytes = 0;   // most bytes written, head included; 0: no bound
  long long ratio = 0;        // decoded body at most this many times its coded size; 0: no bound
  long long ratio_floor = 0;  // the ratio is checked once the decoded body passes this size
};

// The program's bounds: a decoded document may hold at most
// max_document_size bytes (the MaxDocumentSize setting; 0 for none) and at
// most kDecodedDocumentLimit; a body that decodes to more than
// kDecodedRatioLimit times its coded size is stopped once it passes
// kDecodedRatioFloor bytes.
inline constexpr long long kDecodedDocumentLimit = 1LL << 30;
inline constexpr long long kDecodedRatioLimit = 200;
inline constexpr long long kDecodedRatioFloor = 1LL << 20;
[[nodiscard]] DecodeLimits ProgramDecodeLimits(long max_document_size);

// What is undone.
struct ResponseDecoding {
  bool interim_heads = false;     // 1xx heads before the final head are passed over
  bool transfer_codings = false;  // chunked (and any coding listed before it) is undone
  bool content_codings = false;   // gzip, deflate and br content codings are undone
  bool head_request = false;      // the answer to a HEAD request: its head only
  DecodeLimits limits;
};

enum ResponseStep : int {
  kResponseMore = 0,     // more of the answer may follow
  kResponseEnd = 1,      // the answer is complete; bytes after it are ignored
  kResponseBroken = -1,  // the answer cannot be the whole document (reason())
};

class ResponseDecoder {
 public:
  // Writes to out (borrowed; it must outlive the decoder).
  ResponseDecoder(const ResponseDecoding& how, std::FILE* out);
  ~ResponseDecoder();
  ResponseDecoder(const ResponseDecoder&) = delete;
  ResponseDecoder& operator=(const ResponseDecoder&) = delete;

  // Takes the next bytes received. kResponseBroken for a corrupt chunked or
  // compressed body, and for a body that outgrows the limits; once broken
  // or ended, later bytes are ignored.
  [[nodiscard]] ResponseStep Take(const char* data, std::size_t size);
  // The bytes ended (the server closed, or the connection's framing ended).
  // A successful (2xx) answer whose chunked or compressed body stops before
  // its end, or whose coded body is shorter than its Content-Length, is
  // broken; an unfinished head is written as it came.
  [[nodiscard]] ResponseStep Finish();

  // Why the answer is broken ("corrupt gzip data", ...); empty otherwise.
  const std::string& reason() const { return reason_; }
  // Bytes written to out.
  long long written() const { return written_; }
  // True when a coding was undone (the head lost lines).
  bool decoded() const { return chunked_ || !stages_.empty(); }

 private:
  struct Stage;
  enum State { kHead, kBody, kRaw, kDone, kBroken };

  ResponseStep TakeHeadBytes(const char* data, std::size_t size, std::size_t* used);
  void EndOfHead();
  ResponseStep Body(const char* data, std::size_t size);
  bool Content(const char* data, std::size_t size);
  bool Decode(std::size_t stage, const char* data, std::size_t size);
  bool Output(const char* data, std::size_t size);
  void Write(const char* data, std::size_t size);
  bool Broken(std::string why);

  ResponseDecoding how_;
  std::FILE* out_;
  State state_ = kHead;
  std::string head_;
  int status_ = 0;
  bool chunked_ = false;
  ChunkedReader chunks_;
  std::vector<std::unique_ptr<Stage>> stages_;  // content decoders, the first undoes the last coding applied
  long long length_ = -1;       // Content-Length, when the coded body is framed by it
  long long coded_ = 0;         // coded body bytes received (after any chunked coding)
  long long decoded_bytes_ = 0; // decoded body bytes written
  long long written_ = 0;
  std::string reason_;
};
