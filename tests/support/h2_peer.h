#pragma once
// A scripted HTTP/2 server for unit tests: libnghttp2 plays the server side
// of each connection over a socketpair, on a thread of its own, and a
// script decides what each request gets (an answer, a reset, a GOAWAY, raw
// frames, a close). A transport hands out the client ends, saying that the
// server picked h2 (or another protocol), so the code under test runs over
// real descriptors without TLS.
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crawlmere/platform/connection.h"
#include "crawlmere/platform/posix_transport.h"

class H2PeerConnection;
// What the server does with one request: its connection (0 for the first),
// the stream and the request's :path.
using H2Script = std::function<void(H2PeerConnection& peer, std::int32_t stream, const std::string& path)>;

class H2PeerConnection {
 public:
  H2PeerConnection(int fd, int index, const H2Script* script, std::uint32_t max_streams)
      : fd_(fd), index_(index), script_(script) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnClose);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // A hostile server sends what a careful one would refuse to.
    nghttp2_option_set_max_send_header_block_length(option, 4u << 20);
    nghttp2_session_server_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, max_streams}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
  }
  ~H2PeerConnection() {
    nghttp2_session_del(session_);
    if (fd_ >= 0) ::close(fd_);
  }

  int index() const { return index_; }

  // An answer: status, fields, body; end false leaves the stream open
  // after the body (a stall).
  void Respond(std::int32_t stream, int status, std::vector<std::pair<std::string, std::string>> fields,
               std::string body, bool end = true) {
    Body& b = bodies_[stream];
    b.bytes = std::move(body);
    b.end = end;
    std::vector<std::pair<std::string, std::string>> all = {{":status", std::to_string(status)}};
    for (auto& f : fields) all.push_back(std::move(f));
    std::vector<nghttp2_nv> nva;
    for (auto& f : all) {
      nva.push_back({reinterpret_cast<uint8_t*>(f.first.data()), reinterpret_cast<uint8_t*>(f.second.data()),
                     f.first.size(), f.second.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = &b;
    provider.read_callback = ReadBody;
    nghttp2_submit_response(session_, stream, nva.data(), nva.size(), &provider);
  }
  void Reset(std::int32_t stream, std::uint32_t code) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, code);
  }
  // New SETTINGS: the streams the server allows at once from now on.
  void LimitStreams(std::uint32_t streams) {
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, streams}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
  }
  void Goaway(std::int32_t last_stream, std::uint32_t code) {
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, last_stream, code, nullptr, 0);
  }
  // Bytes written as they are, after what the session has to send.
  void Raw(std::string bytes) { raw_ += std::move(bytes); }
  // Closes the connection once what is queued has gone.
  void CloseAfterSending() { close_ = true; }
  std::size_t OpenStreams() const { return open_; }

  // Serves the connection until either side closes it.
  void Run() {
    for (;;) {
      if (!Flush()) break;
      if (close_) break;
      if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) <= 0) break;
      char buffer[16384];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(n)) < 0) break;
      auto requests = std::move(requests_);
      requests_.clear();
      for (auto& [stream, path] : requests) (*script_)(*this, stream, path);
    }
    // The client's last bytes are read, never left unread: a socket closed
    // with bytes unread would reset the client's end before it read ours.
    ::shutdown(fd_, SHUT_WR);
    char rest[4096];
    while (::read(fd_, rest, sizeof rest) > 0) {
    }
  }

 private:
  struct Body {
    std::string bytes;
    std::size_t offset = 0;
    bool end = true;
  };

  bool Flush() {
    for (;;) {
      const uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return false;
      if (n == 0) break;
      if (!WriteAll(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n))) return false;
    }
    if (!raw_.empty()) {
      const std::string raw = std::move(raw_);
      raw_.clear();
      if (!WriteAll(raw.data(), raw.size())) return false;
    }
    return true;
  }
  bool WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  static H2PeerConnection* Of(void* p) { return static_cast<H2PeerConnection*>(p); }
  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* p) {
    Of(p)->paths_[frame->hd.stream_id].clear();
    Of(p)->open_++;
    return 0;
  }
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* p) {
    if (std::string(reinterpret_cast<const char*>(name), namelen) == ":path") {
      Of(p)->paths_[frame->hd.stream_id].assign(reinterpret_cast<const char*>(value), valuelen);
    }
    return 0;
  }
  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* p) {
    if (frame->hd.type == NGHTTP2_HEADERS && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      Of(p)->requests_.emplace_back(frame->hd.stream_id, Of(p)->paths_[frame->hd.stream_id]);
    }
    return 0;
  }
  static int OnClose(nghttp2_session*, int32_t, uint32_t, void* p) {
    Of(p)->open_--;
    return 0;
  }
  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void*) {
    Body* b = static_cast<Body*>(source->ptr);
    const std::size_t n = std::min(length, b->bytes.size() - b->offset);
    std::memcpy(buf, b->bytes.data() + b->offset, n);
    b->offset += n;
    if (b->offset == b->bytes.size()) {
      if (!b->end) return n == 0 ? static_cast<ssize_t>(NGHTTP2_ERR_DEFERRED) : static_cast<ssize_t>(n);
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(n);
  }

  int fd_;
  int index_;
  const H2Script* script_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::string> paths_;
  std::vector<std::pair<std::int32_t, std::string>> requests_;
  std::map<std::int32_t, Body> bodies_;
  std::string raw_;
  bool close_ = false;
  std::size_t open_ = 0;
};

// The server: every connection made through its transports, with its
// thread; joined when the server goes (after the code under test closed
// its ends).
class H2Peer {
 public:
  explicit H2Peer(H2Script script, std::string protocol = "h2", std::uint32_t max_streams = 100)
      : script_(std::move(script)), protocol_(std::move(protocol)), max_streams_(max_streams) {}
  ~H2Peer() {
    for (auto& t : threads_) t.join();
  }

  // A transport whose connects reach this server (one thread uses it).
  std::unique_ptr<Transport> MakeTransport(const WaitHooks& hooks) {
    return std::make_unique<PeerTransport>(this, hooks);
  }
  int connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  std::size_t most_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_open_;
  }

 private:
  class PeerTransport : public Transport {
   public:
    PeerTransport(H2Peer* peer, WaitHooks hooks) : peer_(peer), hooks_(hooks) {}
    ConnectResult Connect(const ConnectRequest&) override {
      int fds[2];
      ConnectResult result;
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        result.error = kConnectFailed;
        return result;
      }
      peer_->Start(fds[1]);
      result.connection = std::make_unique<PosixConnection>(fds[0], hooks_);
      result.protocol = peer_->protocol_;
      return result;
    }

   private:
    H2Peer* peer_;
    WaitHooks hooks_;
  };

  void Start(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int index = connections_++;
    threads_.emplace_back([this, fd, index] {
      H2Script recording = [this](H2PeerConnection& c, std::int32_t stream, const std::string& path) {
        script_(c, stream, path);
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
        most_open_ = std::max(most_open_, c.OpenStreams());
      };
      H2PeerConnection connection(fd, index, &recording, max_streams_);
      connection.Run();
    });
  }

  H2Script script_;
  std::string protocol_;
  std::uint32_t max_streams_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  int connections_ = 0;
  std::vector<std::string> paths_;
  std::size_t most_open_ = 0;
};
