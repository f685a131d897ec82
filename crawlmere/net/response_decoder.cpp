/*
 * Streams an HTTP answer through a small state machine whose output is the answer with its
 * transfer and content codings undone. Head bytes collect in head_ until a blank line. EndOfHead
 * then parses the fields, picks the codings to undo, builds one decoder Stage per coding and
 * writes the head without the dropped lines. Body bytes pass through the chunked reader when
 * chunked_ is set, then down the stage chain, and the last stage writes through Output, which
 * enforces the limits. Finish decides whether a 2xx answer that stopped is complete; kBroken can
 * be entered from any step and stays for later calls.
 */
#include "crawlmere/net/response_decoder.h"

#include <charconv>
#include <string_view>

#include "crawlmere/base/ascii.h"

namespace {

// Output room of one content decoder.
constexpr std::size_t kStageBytes = 32768;
// Content codings undone at most, one after the other.
constexpr std::size_t kMostCodings = 4;

// Leading spaces and tabs go, and trailing spaces, tabs and CR, but never a trailing LF; SplitHead
// strips that itself.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Adds the comma-separated names of value to list.
void AddCodings(std::string_view value, std::vector<std::string>* list) {
  // Empty names between commas are skipped, so "gzip, , chunked" gives gzip and chunked.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view name = TrimBlanks(value.substr(0, comma));
    if (!name.empty()) list->emplace_back(name);
    // Without a comma the rest is a single name, so all of value is consumed and the loop ends.
    value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
  }
}

// Gives the names used in reasons such as "corrupt gzip data"; any other coding reads "coded".
const char* CodingName(ContentCoding coding) {
  switch (coding) {
    case kCodingGzip:
      return "gzip";
    case kCodingDeflate:
      return "deflate";
    case kCodingBrotli:
      return "brotli";
    default:
      return "coded";
  }
}

// One line of a head: where it starts and ends (line end included), and
// the field it names (empty for the status line and continuation lines).
struct HeadLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view name;
  std::string_view value;
  // Set for a line starting with a space or tab that follows another line; it belongs to the field
  // above it.
  bool continuation = false;
};

// Offsets are kept so that EndOfHead can write or drop each line byte for byte. For "HTTP/1.1 200
// OK\r\nContent-Length: 5\r\n\r\n" there are three lines: the status line, Content-Length with
// value "5", and the blank line, which has no name.
std::vector<HeadLine> SplitHead(const std::string& head) {
  std::vector<HeadLine> lines;
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t nl = head.find('\n', at);
    // A last line without LF runs to the end of head.
    const std::size_t end = nl == std::string::npos ? head.size() : nl + 1;
    HeadLine line;
    line.begin = at;
    line.end = end;
    const std::string_view text(head.data() + at, end - at);
    line.continuation = !lines.empty() && !text.empty() && (text.front() == ' ' || text.front() == '\t');
    const std::size_t colon = text.find(':');
    // The first line never gets a name, even if it holds a colon. A line without a colon keeps an
    // empty name.
    if (!lines.empty() && !line.continuation && colon != std::string_view::npos) {
      line.name = TrimBlanks(text.substr(0, colon));
      line.value = TrimBlanks(text.substr(colon + 1));
      while (!line.value.empty() && (line.value.back() == '\n' || line.value.back() == '\r')) line.value.remove_suffix(1);
    }
    lines.push_back(line);
    at = end;
  }
  return lines;
}

// The status of an "HTTP/x.y NNN" line; 0 when the line is not one.
int StatusOf(std::string_view line) {
  if (!ascii::StartsWithNoCase(line, "HTTP/")) return 0;
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::string_view rest = line.substr(blank);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  int status = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(3, rest.size()), status);
  if (ec != std::errc() || end != rest.data() + 3) return 0;
  return status;
}

// Called only after an LF was appended, and true when the line it ends is empty. For
// "...\r\n\r\n", n-2 is CR and n-3 is LF, so the head is complete; a bare "\n\n" ending also
// counts.
bool HeadComplete(const std::string& head) {
  const std::size_t n = head.size();
  return (n >= 2 && head[n - 2] == '\n') || (n >= 3 && head[n - 2] == '\r' && head[n - 3] == '\n');
}

}  // namespace

DecodeLimits ProgramDecodeLimits(long max_document_size) {
  DecodeLimits limits;
  // A positive setting below the program limit wins, so 5000 gives 5000; 0, a negative value, or
  // anything at or above 1 GiB gives kDecodedDocumentLimit.
  limits.most_bytes = max_document_size > 0 && max_document_size < kDecodedDocumentLimit ? max_document_size
                                                                                         : kDecodedDocumentLimit;
  limits.ratio = kDecodedRatioLimit;
  limits.ratio_floor = kDecodedRatioFloor;
  return limits;
}

struct ResponseDecoder::Stage {
  std::unique_ptr<ContentDecoder> decoder;
  ContentCoding coding = kCodingIdentity;
  // Finish uses this to tell a decoder that saw no body, which needs no end, from one cut short.
  bool fed = false;  // a byte reached it
  // Holds one decoder call's output before it goes to the next stage or to Output.
  char buffer[kStageBytes];
};

ResponseDecoder::ResponseDecoder(const ResponseDecoding& how, std::FILE* out) : how_(how), out_(out) {}

ResponseDecoder::~ResponseDecoder() = default;

void ResponseDecoder::Write(const char* data, std::size_t size) {
  if (size == 0) return;
  // A short write shows in the stream's error flag, which the caller checks.
  written_ += static_cast<long long>(std::fwrite(data, 1, size, out_));
}

bool ResponseDecoder::Broken(std::string why) {
  state_ = kBroken;
  reason_ = std::move(why);
  // Returns false so that bool steps can end with "return Broken(...)".
  return false;
}

ResponseStep ResponseDecoder::Take(const char* data, std::size_t size) {
  // Only kHead loops: once the head ends, the bytes left over go around again into the body, raw
  // or done state.
  while (size > 0) {
    switch (state_) {
      case kHead: {
        std::size_t used = 0;
        const ResponseStep step = TakeHeadBytes(data, size, &used);
        data += used;
        size -= used;
        if (step != kResponseMore) return step;
        break;
      }
      case kBody:
        return Body(data, size);
      case kRaw:
        Write(data, size);
        return kResponseMore;
      case kDone:
        return kResponseEnd;
      case kBroken:
        return kResponseBroken;
    }
  }
  // Reached when every byte belonged to a head, or when size was zero.
  if (state_ == kDone) return kResponseEnd;
  if (state_ == kBroken) return kResponseBroken;
  return kResponseMore;
}

ResponseStep ResponseDecoder::TakeHeadBytes(const char* data, std::size_t size, std::size_t* used) {
  std::size_t i = 0;
  while (i < size && state_ == kHead) {
    head_.push_back(data[i++]);
    // An answer that does not start as an HTTP head is passed on as it came.
    if (head_.size() == 5 && !ascii::StartsWithNoCase(head_, "HTTP/")) {
      Write(head_.data(), head_.size());
      state_ = kRaw;
    } else if (head_.back() == '\n' && HeadComplete(head_)) {
      // With interim 1xx heads passed over, EndOfHead clears head_ and leaves kHead, so this loop
      // keeps reading the next head.
      EndOfHead();
    } else if (head_.size() > kLongestDecodedHead) {
      Write(head_.data(), head_.size());
      state_ = kRaw;
    }
  }
  *used = i;
  // Only a HEAD answer ends here; a broken state is reported by Take's next pass.
  if (state_ == kDone) return kResponseEnd;
  return kResponseMore;
}

void ResponseDecoder::EndOfHead() {
  const std::vector<HeadLine> lines = SplitHead(head_);
  // head_ is non-empty here, so lines has a first element.
  status_ = StatusOf(std::string_view(head_.data(), lines.front().end));
  // 101 is excluded: it is the final head of a protocol switch.
  if (how_.interim_heads && status_ >= 100 && status_ <= 199 && status_ != 101) {
    head_.clear();  // the final head follows
    return;
  }
  std::vector<std::string> transfer, content;
  long long length = -1;
  for (const HeadLine& line : lines) {
    if (ascii::EqualsNoCase(line.name, "transfer-encoding")) AddCodings(line.value, &transfer);
    if (ascii::EqualsNoCase(line.name, "content-encoding")) AddCodings(line.value, &content);
    // The first well-formed Content-Length wins; malformed values are skipped, so a later valid
    // one can still count.
    if (ascii::EqualsNoCase(line.name, "content-length") && length < 0) {
      long long v = -1;
      auto [end, ec] = std::from_chars(line.value.data(), line.value.data() + line.value.size(), v);
      if (ec == std::errc() && end == line.value.data() + line.value.size() && v >= 0) length = v;
    }
  }
  // Status 0 (an unreadable status line) counts as bodiless too, so its body passes through
  // unchanged.
  const bool bodiless = how_.head_request || status_ == 204 || status_ == 304 || status_ < 200;
  // Transfer codings: chunked last, every coding before it known.
  bool undo_transfer = false;
  std::vector<ContentCoding> codings;
  if (!bodiless && how_.transfer_codings && !transfer.empty() && ascii::EqualsNoCase(transfer.back(), "chunked")) {
    undo_transfer = true;
    for (std::size_t i = 0; i + 1 < transfer.size(); ++i) {
      const ContentCoding c = ContentCodingByName(transfer[i]);
      if (c == kCodingUnknown) undo_transfer = false;
      if (c != kCodingIdentity) codings.push_back(c);
    }
  }
  if (!undo_transfer) codings.clear();
  // Content codings, undone only over a body whose framing is known.
  bool undo_content = false;
  // Content codings were applied before the transfer codings, so they go in front: with
  // Content-Encoding br and Transfer-Encoding "gzip, chunked", codings becomes [br, gzip].
  if (!bodiless && how_.content_codings && !content.empty() && (transfer.empty() || undo_transfer)) {
    undo_content = true;
    std::vector<ContentCoding> listed;
    for (const std::string& name : content) {
      const ContentCoding c = ContentCodingByName(name);
      if (c == kCodingUnknown) undo_content = false;
      if (c != kCodingIdentity) listed.push_back(c);
    }
    if (undo_content) codings.insert(codings.begin(), listed.begin(), listed.end());
  }
  if (codings.size() > kMostCodings) {
    // More codings than any server applies: the answer is left as it came.
    undo_transfer = false;
    undo_content = false;
    codings.clear();
  }
  // Applied first is listed first: it is undone last.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    auto stage = std::make_unique<Stage>();
    stage->coding = *it;
    stage->decoder = ContentDecoder::Make(*it);
    if (stage->decoder == nullptr) {
      Broken(std::string("no ") + CodingName(*it) + " decoder");
      // The whole head goes out as received, so the copy still shows its codings.
      Write(head_.data(), head_.size());
      return;
    }
    stages_.push_back(std::move(stage));
  }
  chunked_ = undo_transfer;
  // Content-Length is checked in Finish only when codings are undone without chunked framing. It
  // counts coded bytes, compared against coded_.
  if (!undo_transfer && !stages_.empty()) length_ = length;
  // The head, without the lines of the codings undone.
  bool dropping = false;
  for (const HeadLine& line : lines) {
    // A continuation line keeps the choice made for its field, so folded parts of a dropped field
    // are dropped too.
    if (!line.continuation) {
      dropping = (undo_transfer && ascii::EqualsNoCase(line.name, "transfer-encoding")) ||
                 (undo_content && ascii::EqualsNoCase(line.name, "content-encoding")) ||
                 ((undo_transfer || undo_content) && ascii::EqualsNoCase(line.name, "content-length"));
    }
    if (!dropping) Write(head_.data() + line.begin, line.end - line.begin);
  }
  head_.clear();
  // The head buffer is released, since memory is bounded by what is held in flight.
  head_.shrink_to_fit();
  state_ = how_.head_request ? kDone : kBody;
}

ResponseStep ResponseDecoder::Body(const char* data, std::size_t size) {
  if (!chunked_) {
    // Without chunked framing every byte received is coded body, which the ratio check and Finish
    // compare against.
    coded_ += static_cast<long long>(size);
    if (!Content(data, size)) return kResponseBroken;
    return state_ == kDone ? kResponseEnd : kResponseMore;
  }
  while (size > 0) {
    std::size_t used = 0;
    std::string_view piece;
    // Read may take fewer bytes than offered, so the loop repeats until all are used or the last
    // chunk ends; bytes after the end are ignored.
    const ChunkedResult r = chunks_.Read(data, size, &used, &piece);
    data += used;
    size -= used;
    if (!piece.empty()) {
      coded_ += static_cast<long long>(piece.size());
      if (!Content(piece.data(), piece.size())) return kResponseBroken;
    }
    if (r == kChunkedEnd) {
      state_ = kDone;
      return kResponseEnd;
    }
    if (r != kChunkedMore) {
      Broken(r == kChunkedBadSize      ? "bad chunk size"
             : r == kChunkedBadFraming ? "chunk data not ended by a line end"
             : r == kChunkedLongLine   ? "chunk line too long"
                                       : "trailers too long");
      return kResponseBroken;
    }
  }
  return kResponseMore;
}

bool ResponseDecoder::Content(const char* data, std::size_t size) {
  if (stages_.empty()) return Output(data, size);
  return Decode(0, data, size);
}

// Recursive: each buffer of output goes straight to the next stage, so at most one buffer per
// stage is held at a time.
bool ResponseDecoder::Decode(std::size_t index, const char* data, std::size_t size) {
  Stage& stage = *stages_[index];
  // An empty call leaves fed unset, so a stage that got no bytes is not faulted in Finish.
  if (size > 0) stage.fed = true;
  std::size_t at = 0;
  for (;;) {
    std::size_t used = 0, made = 0;
    const DecodeResult r = stage.decoder->Decode(data + at, size - at, &used, stage.buffer, kStageBytes, &made);
    at += used;
    if (made > 0) {
      const bool fine = index + 1 < stages_.size() ? Decode(index + 1, stage.buffer, made) : Output(stage.buffer, made);
      if (!fine) return false;
    }
    if (r == kDecodeCorrupt) return Broken(std::string("corrupt ") + CodingName(stage.coding) + " data");
    // Input after the end of the coded stream is dropped.
    if (r == kDecodeEnd) return true;
    // Any other result, such as a full output buffer, loops again with the input left.
    if (r == kDecodeNeedInput && at >= size) return true;
  }
}

bool ResponseDecoder::Output(const char* data, std::size_t size) {
  const DecodeLimits& limits = how_.limits;
  const long long after = decoded_bytes_ + static_cast<long long>(size);
  // Only content codings expand: a body without them is bounded by its size
  // on the wire, which the caller bounds.
  if (stages_.empty()) {
    decoded_bytes_ = after;
    Write(data, size);
    return true;
  }
  // Checked before writing, head included: with most_bytes 5000, written_ 4800 and 300 new bytes,
  // none of the 300 are written.
  if (limits.most_bytes > 0 && written_ + static_cast<long long>(size) > limits.most_bytes) {
    return Broken("decoded document larger than " + std::to_string(limits.most_bytes) + " bytes");
  }
  // Integer division: with ratio 200, coded_ 4000 and after 2,000,000, 2,000,000 / 200 = 10,000
  // exceeds 4000, so the answer breaks once past the 1 MiB floor.
  if (limits.ratio > 0 && after > limits.ratio_floor && after / limits.ratio > coded_) {
    return Broken("decoded document more than " + std::to_string(limits.ratio) + " times its compressed size");
  }
  decoded_bytes_ = after;
  Write(data, size);
  return true;
}

ResponseStep ResponseDecoder::Finish() {
  switch (state_) {
    case kHead:
      // The server stopped within the head: what came is passed on.
      Write(head_.data(), head_.size());
      head_.clear();
      state_ = kDone;
      return kResponseEnd;
    case kBroken:
      return kResponseBroken;
    case kRaw:
    case kDone:
      return kResponseEnd;
    case kBody:
      break;
  }
  state_ = kDone;
  // Only 2xx answers are checked for truncation; others end as they are.
  if (status_ < 200 || status_ > 299) return kResponseEnd;
  if (chunked_ && !chunks_.ended()) {
    Broken("chunked body ended before its last chunk");
    return kResponseBroken;
  }
  if (length_ >= 0 && coded_ < length_) {
    Broken(std::to_string(coded_) + " of " + std::to_string(length_) + " bytes received");
    return kResponseBroken;
  }
  for (const auto& stage : stages_) {
    // A stage that got bytes but saw no stream end means the compressed data was cut short.
    if (stage->fed && !stage->decoder->ended()) {
      Broken(std::string(CodingName(stage->coding)) + " data ended early");
      return kResponseBroken;
    }
  }
  return kResponseEnd;
}
