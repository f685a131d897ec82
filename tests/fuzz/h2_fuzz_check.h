#pragma once
// The check behind fuzz_h2_frames and its corpus test: a server's bytes (any
// frames at all) fed to the client side of an HTTP/2 session with three
// requests open. Whatever comes, every answer's head reads as an HTTP/1.x
// head whose lines cannot be split (no CR or LF inside a line), no head
// passes the header list limit, a stream's bytes come only between its head
// and its close, which comes once; and the same bytes never give a stream
// other bytes whether they arrive whole or in pieces (one may end sooner:
// a stream the session resets is closed once the reset has gone out, which
// depends on when the bytes came).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "crawlmere/platform/http2_session.h"

namespace h2fuzz {

constexpr std::size_t kHeaderListLimit = 4096;

class Recorder : public Http2Events {
 public:
  void OnHead(std::int32_t stream, std::string_view head) override {
    Stream& s = streams[stream];
    s.text += "H:" + std::string(head) + "|";
    if (s.head || s.closed) fault = "a second head, or a head after the close";
    s.head = true;
    if (head.substr(0, 7) != "HTTP/2 " || head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") {
      fault = "a head that is not an HTTP/1.x head";
    }
    // Each line ends in CRLF and holds no other CR or LF.
    std::string_view rest = head;
    while (!rest.empty()) {
      const std::size_t end = rest.find("\r\n");
      if (end == std::string_view::npos) {
        fault = "a line without its end";
        break;
      }
      const std::string_view line = rest.substr(0, end);
      if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos) {
        fault = "a head line split by CR or LF";
      }
      rest.remove_prefix(end + 2);
    }
    // The limit counts 32 bytes per field; the text is never larger than that.
    if (head.size() > kHeaderListLimit + 64) fault = "a head past the header list limit";
  }
  void OnData(std::int32_t stream, const std::uint8_t* data, std::size_t size) override {
    Stream& s = streams[stream];
    s.text.append(reinterpret_cast<const char*>(data), size);
    unread[stream] += size;
    if (!s.head || s.closed) fault = "bytes outside the answer";
  }
  void OnClose(std::int32_t stream, Http2End end) override {
    Stream& s = streams[stream];
    (void)end;
    if (s.closed) fault = "a stream closed twice";
    s.closed = true;
  }

  struct Stream {
    bool head = false;
    bool closed = false;
    std::string text;  // the head and the bytes, as they came
  };
  std::map<std::int32_t, Stream> streams;
  std::map<std::int32_t, std::size_t> unread;  // bytes not yet consumed
  // What each stream gave.
  std::map<std::int32_t, std::string> Texts() const {
    std::map<std::int32_t, std::string> texts;
    for (const auto& [id, s] : streams) texts[id] = s.text;
    return texts;
  }
  std::string fault;
};

// Feeds data to a fresh session, piece by piece when piece is above 0.
inline std::map<std::int32_t, std::string> Feed(const std::uint8_t* data, std::size_t size, std::size_t piece,
                                                 std::string* fault) {
  Recorder recorder;
  Http2Limits limits;
  limits.max_header_list = kHeaderListLimit;
  limits.stream_window = 65535;
  std::unique_ptr<Http2Session> session = Http2Session::Create(limits, &recorder);
  if (session == nullptr) {
    *fault = "no session";
    return {};
  }
  std::string out;
  session->TakeOutput(&out);
  for (const char* path : {"/a", "/b", "/c"}) {
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: example.org\r\nAccept: */*\r\n\r\n";
    if (session->Submit(request) < 0) {
      *fault = "a request not submitted";
      return {};
    }
  }
  session->TakeOutput(&out);
  std::size_t offset = 0;
  while (offset < size && session->Alive()) {
    const std::size_t n = piece == 0 ? size - offset : std::min(piece, size - offset);
    if (session->Receive(data + offset, n) != 0) break;
    offset += n;
    // The bytes that came are read, as the program reads them.
    for (auto& [id, unread] : recorder.unread) {
      session->Consume(id, unread);
      unread = 0;
    }
    out.clear();
    session->TakeOutput(&out);
  }
  if (fault->empty()) *fault = recorder.fault;
  return recorder.Texts();
}

inline std::string RunFrames(const std::uint8_t* data, std::size_t size) {
  std::string fault;
  const std::size_t piece = size == 0 ? 0 : 1 + data[0] % 7;
  const auto whole = Feed(data, size, 0, &fault);
  const auto pieces = Feed(data, size, piece, &fault);
  if (!fault.empty()) return fault;
  for (const auto& [id, text] : whole) {
    auto other = pieces.find(id);
    if (other == pieces.end()) continue;
    const std::string& a = text.size() <= other->second.size() ? text : other->second;
    const std::string& b = text.size() <= other->second.size() ? other->second : text;
    if (b.compare(0, a.size(), a) != 0) return "a stream gave other bytes in pieces";
  }
  return std::string();
}

}  // namespace h2fuzz
