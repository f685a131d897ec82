#pragma once
// The client side of one HTTP/2 connection, through libnghttp2 (framing,
// HPACK, flow control and the protocol's checks are all the library's).
// It does no I/O: the server's bytes go in through Receive, the bytes to
// send come out of TakeOutput, and each stream's answer comes out through
// the events as the text an HTTP/1.x answer would be, so that every reader
// downstream stays as it is.
//
// A request goes in as the HTTP/1.x request text the program composes
// ("GET /a HTTP/1.1", header lines, an empty line): its method, target and
// Host become the pseudo-headers, the other fields go as they are (names in
// lower case), and the connection's own fields (Connection, Keep-Alive,
// Proxy-Connection, Transfer-Encoding, Upgrade) are left out. An answer's
// head comes out as "HTTP/2 <status>" and one "Name: value" line per field
// (each word of the name capitalised, "Content-Type"), then an empty line; its DATA follow as they arrive. Interim 1xx heads and
// trailers are passed over.
//
// Receive windows: the connection's window is large and credited as soon as
// bytes arrive, so that answers waiting their turn never hold up the one
// being read; each stream's window is stream_window and is credited only as
// its bytes are consumed (Consume), so an answer nobody reads holds at most
// that many bytes. The stream being read has its window grown to
// reading_window (Reading).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// How one stream ended.
enum Http2End : int {
  kHttp2Complete = 0,       // the whole answer came
  kHttp2Refused = 1,        // the server did not process it (REFUSED_STREAM, or beyond a GOAWAY)
  kHttp2Reset = 2,          // the server reset the stream
  kHttp2BadAnswer = 3,      // the answer broke the protocol; the stream was reset
  kHttp2HeadTooLarge = 4,   // the head passed the header list limit; the stream was reset
  kHttp2ConnectionLost = 5, // the connection failed or closed first (set by the owner, see Abandon)
  kHttp2Cancelled = 6,      // this side cancelled it
};

struct Http2Limits {
  std::uint32_t connection_window = 16u << 20;  // bytes
  std::uint32_t stream_window = 256u << 10;     // bytes, for each stream not being read
  std::uint32_t reading_window = 8u << 20;      // bytes, for the stream being read
  std::size_t max_header_list = 64u << 10;      // bytes of one head (names, values, 32 each)
};

// What a session reports, on the thread that calls Receive.
class Http2Events {
 public:
  virtual ~Http2Events() = default;
  // The answer's head, as HTTP/1.x text ending in an empty line.
  virtual void OnHead(std::int32_t stream, std::string_view head) = 0;
  virtual void OnData(std::int32_t stream, const std::uint8_t* data, std::size_t size) = 0;
  // The stream is over; no more events for it.
  virtual void OnClose(std::int32_t stream, Http2End end) = 0;
};

class Http2Session {
 public:
  // A session that speaks first (the connection preface and SETTINGS are
  // waiting in TakeOutput); events is borrowed for its lifetime. Null when
  // the library cannot make one.
  static std::unique_ptr<Http2Session> Create(const Http2Limits& limits, Http2Events* events);
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Submits the request text for https; the stream's id, or -1 when the
  // text is not a request or the session takes no new stream.
  std::int32_t Submit(std::string_view request_text);
  // Feeds the server's bytes: 0, or -1 when they broke the connection (the
  // session then wants nothing more but may still have a GOAWAY to send).
  int Receive(const std::uint8_t* data, std::size_t size);
  // Appends every byte waiting to be sent to *out.
  void TakeOutput(std::string* out);
  // Credits size bytes of the stream read by the program.
  void Consume(std::int32_t stream, std::size_t size);
  // The stream is being read now: its window grows to reading_window.
  void Reading(std::int32_t stream);
  // Resets the stream (CANCEL); it closes with kHttp2Cancelled.
  void Cancel(std::int32_t stream);

  // False once the session is over (a GOAWAY both ways, or a fatal error).
  bool Alive() const;
  // A GOAWAY came: no new stream may start on this connection.
  bool GoingAway() const;
  // Streams the server allows at once (its SETTINGS_MAX_CONCURRENT_STREAMS);
  // 1 until its first SETTINGS came, so that no burst of streams goes out
  // before the server said how many it takes.
  std::uint32_t ServerStreamLimit() const;
  // Streams open now.
  std::size_t OpenStreams() const;

  struct State;  // the library's session and the streams' heads; internal

 private:
  explicit Http2Session(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Test and fuzz seam: the pseudo-headers and fields an HTTP/1.x request text
// gives, as "name: value" lines in the order they would be sent; empty when
// the text is not a request.
std::string Http2RequestFields(std::string_view request_text);
