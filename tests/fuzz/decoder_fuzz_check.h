#pragma once
// What the decoding fuzz target does with each input, shared with the unit
// test that replays the kept corpus. The first byte chooses what is undone
// (interim heads, transfer codings, content codings, a HEAD answer), the
// second the size of the pieces the rest arrives in; the rest is the answer.
// It is decoded once whole and once in pieces: both must spool the same
// bytes and end the same way, within the limits. Returns an empty text, or
// what went wrong.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crawlmere/net/response_decoder.h"

namespace decoderfuzz {

struct Outcome {
  std::string out;
  int step = 0;
  std::string reason;
  long long written = 0;
};

inline Outcome Decode(const ResponseDecoding& how, const std::uint8_t* data, std::size_t size, std::size_t piece) {
  Outcome o;
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr) return o;
  {
    ResponseDecoder decoder(how, out);
    ResponseStep step = kResponseMore;
    for (std::size_t at = 0; at < size && step == kResponseMore; at += piece) {
      const std::size_t n = size - at < piece ? size - at : piece;
      step = decoder.Take(reinterpret_cast<const char*>(data) + at, n);
    }
    if (step == kResponseMore) step = decoder.Finish();
    o.step = step;
    o.reason = decoder.reason();
    o.written = decoder.written();
  }
  std::fclose(out);
  o.out.assign(buffer, length);
  std::free(buffer);
  return o;
}

inline std::string Run(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return "";
  ResponseDecoding how;
  how.interim_heads = (data[0] & 1) != 0;
  how.transfer_codings = (data[0] & 2) != 0;
  how.content_codings = (data[0] & 4) != 0;
  how.head_request = (data[0] & 8) != 0;
  // Small limits, so that bombs are met within the fuzzer's time and memory.
  how.limits.most_bytes = 1 << 20;
  how.limits.ratio = 50;
  how.limits.ratio_floor = 1 << 16;
  const std::size_t piece = data[1] == 0 ? 1 : data[1];
  data += 2;
  size -= 2;
  const Outcome whole = Decode(how, data, size, size == 0 ? 1 : size);
  const Outcome pieces = Decode(how, data, size, piece);
  if (whole.written != static_cast<long long>(whole.out.size())) return "written bytes miscounted";
  const long long bound = static_cast<long long>(size) + how.limits.most_bytes;
  if (whole.written > bound || pieces.written > bound) return "spooled more than the limits allow";
  // The ratio is measured against the coded bytes received so far, so
  // where it stops a body depends on how the bytes arrive.
  const std::string ratio = "decoded document more than";
  if (whole.reason.rfind(ratio, 0) == 0 || pieces.reason.rfind(ratio, 0) == 0) return "";
  if (whole.step != pieces.step) return "pieces end otherwise than the whole answer";
  // With codings stacked, which one is found corrupt first depends on where
  // the pieces end; that one is found is what matters.
  const bool both_corrupt = whole.reason.rfind("corrupt ", 0) == 0 && pieces.reason.rfind("corrupt ", 0) == 0;
  if (whole.reason != pieces.reason && !both_corrupt) return "pieces break for another reason: " + pieces.reason;
  // A bomb stops at a limit, with possibly another amount spooled before.
  if (whole.step != kResponseBroken && whole.out != pieces.out) return "pieces spool other bytes";
  if (whole.step == kResponseBroken && whole.reason.empty()) return "broken without a reason";
  if (how.head_request && whole.step != kResponseBroken && whole.out.size() > size) return "a HEAD answer grew";
  return "";
}

}  // namespace decoderfuzz
