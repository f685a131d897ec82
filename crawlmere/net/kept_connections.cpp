#include "crawlmere/net/kept_connections.h"

#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <list>
#include <string>
#include <string_view>

#include "crawlmere/base/ascii.h"
#include "crawlmere/net/chunked_reader.h"

namespace {

// A head longer than this is not framed: the answer is read until the
// server closes.
constexpr std::size_t kLongestFramedHead = 65536;
// Bytes read ahead to learn whether a kept connection still answers.
constexpr std::size_t kFirstReadBytes = 16384;

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Follows one answer through the bytes passed to the caller and tells
// where it ends and whether the connection may carry another request.
class AnswerFramer {
 public:
  // A new request was sent; the answer to a HEAD request has no body, and
  // only the answer to an HTTP/1.1 request may come chunked.
  void Start(bool head_request, bool http11_request) {
    head_request_ = head_request;
    http11_request_ = http11_request;
    chunks_ = ChunkedReader();
    state_ = kHead;
    head_.clear();
    left_ = 0;
    keep_ = false;
  }

  // Notes bytes of the answer that went to the caller.
  void Take(const char* p, std::size_t n) {
    while (n > 0) {
      switch (state_) {
        case kUntilClose:
          return;
        case kDone:
          // More than the head announced: the server does not frame its
          // answers, so its end is where it closes.
          state_ = kUntilClose;
          return;
        case kChunks: {
          std::size_t used = 0;
          std::string_view data;
          const ChunkedResult r = chunks_.Read(p, n, &used, &data);
          p += used;
          n -= used;
          if (r == kChunkedEnd) {
            state_ = kDone;
          } else if (r != kChunkedMore) {
            state_ = kUntilClose;
          }
          break;
        }
        case kBody: {
          const std::size_t take = static_cast<std::size_t>(std::min<unsigned long long>(left_, n));
          left_ -= take;
          p += take;
          n -= take;
          if (left_ == 0) state_ = kDone;
          break;
        }
        case kHead: {
          std::size_t i = 0;
          while (i < n && state_ == kHead) {
            head_.push_back(p[i++]);
            if (head_.back() == '\n' && HeadComplete()) EndOfHead();
          }
          if (state_ == kHead && head_.size() > kLongestFramedHead) state_ = kUntilClose;
          p += i;
          n -= i;
          break;
        }
      }
    }
  }

  // The answer reached its framed end: nothing more is read.
  bool done() const { return state_ == kDone; }
  // Done, and the server keeps the connection open for another request.
  bool reusable() const { return state_ == kDone && keep_; }

 private:
  enum State { kHead, kBody, kChunks, kDone, kUntilClose };

  bool HeadComplete() const {
    const std::size_t n = head_.size();
    return (n >= 2 && head_[n - 2] == '\n') || (n >= 3 && head_[n - 2] == '\r' && head_[n - 3] == '\n');
  }

  void EndOfHead() {
    std::string_view text(head_);
    std::size_t line_end = text.find('\n');
    const std::string_view status_line = Trimmed(text.substr(0, line_end));
    text.remove_prefix(line_end + 1);
    state_ = kUntilClose;
    if (status_line.size() < 12 || !ascii::StartsWithNoCase(status_line, "HTTP/1.")) return;
    const bool http10 = status_line[7] == '0';
    std::string_view rest = Trimmed(status_line.substr(8));
    int status = 0;
    auto [after, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(3, rest.size()), status);
    if (ec != std::errc() || after != rest.data() + 3) return;

    bool close = false, keep_alive = false, unframed = false, chunked = false;
    long long length = -1;
    while (!text.empty()) {
      line_end = text.find('\n');
      const std::string_view line = Trimmed(text.substr(0, line_end));
      text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = Trimmed(line.substr(0, colon));
      const std::string_view value = Trimmed(line.substr(colon + 1));
      if (ascii::EqualsNoCase(name, "content-length")) {
        long long v = -1;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
        // Two different lengths, or one that is no number: no framing.
        if (error != std::errc() || end != value.data() + value.size() || v < 0 || (length >= 0 && v != length)) {
          unframed = true;
        }
        length = v;
      } else if (ascii::EqualsNoCase(name, "transfer-encoding")) {
        // Chunked as the last (or only) coding ends where its last chunk
        // does; a second coding line or any other coding is not framed.
        const std::size_t comma = value.rfind(',');
        const std::string_view last = Trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1));
        if (!http11_request_ || chunked || !ascii::EqualsNoCase(last, "chunked")) unframed = true;
        chunked = true;
      } else if (ascii::EqualsNoCase(name, "connection")) {
        std::string_view tokens = value;
        while (!tokens.empty()) {
          const std::size_t comma = tokens.find(',');
          const std::string_view token = Trimmed(tokens.substr(0, comma));
          if (ascii::EqualsNoCase(token, "close")) close = true;
          if (ascii::EqualsNoCase(token, "keep-alive")) keep_alive = true;
          tokens.remove_prefix(comma == std::string_view::npos ? tokens.size() : comma + 1);
        }
      }
    }
    head_.clear();
    if (status >= 100 && status <= 199 && status != 101) {
      // An interim answer: the final one follows on the same connection.
      state_ = kHead;
      return;
    }
    // A length beside chunked is a contradiction: not framed.
    if (chunked && length >= 0) unframed = true;
    keep_ = !close && (http10 ? keep_alive : true) && !unframed && status != 101;
    if (!keep_) return;
    if (head_request_ || status == 204 || status == 304) {
      state_ = kDone;
    } else if (chunked) {
      state_ = kChunks;
    } else if (length >= 0) {
      left_ = static_cast<unsigned long long>(length);
      state_ = left_ == 0 ? kDone : kBody;
    }
  }

  State state_ = kUntilClose;
  bool head_request_ = false;
  bool http11_request_ = false;
  ChunkedReader chunks_;
  std::string head_;
  unsigned long long left_ = 0;
  bool keep_ = false;
};

// True when the request line ends with "HTTP/1.1".
bool IsHttp11Request(std::string_view request) {
  const std::size_t end = request.find('\n');
  if (end == std::string_view::npos) return false;
  return ascii::EndsWithNoCase(Trimmed(request.substr(0, end)), " HTTP/1.1");
}

// The pool key: address family, address and port, encryption and the name
// the server must prove (an encrypted connection belongs to one name).
std::string PoolKey(const ConnectRequest& request) {
  std::string key;
  const sockaddr* a = request.address;
  if (a != nullptr && a->sa_family == AF_INET && request.address_length >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    key.append("4");
    key.append(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
    key.append(reinterpret_cast<const char*>(&in->sin_port), sizeof in->sin_port);
  } else if (a != nullptr && a->sa_family == AF_INET6 && request.address_length >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    key.append("6");
    key.append(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof in6->sin6_addr);
    key.append(reinterpret_cast<const char*>(&in6->sin6_port), sizeof in6->sin6_port);
    key.append(reinterpret_cast<const char*>(&in6->sin6_scope_id), sizeof in6->sin6_scope_id);
  } else if (a != nullptr) {
    key.append("?");
    key.append(reinterpret_cast<const char*>(a), request.address_length);
  }
  key.push_back(request.tls ? 'S' : 'P');
  key.append(request.server_name);
  return key;
}

}  // namespace

struct KeptAliveTransport::Pool {
  struct Idle {
    std::string key;
    std::unique_ptr<Connection> connection;
  };

  Transport* inner = nullptr;
  std::unique_ptr<Transport> owned;
  KeptAliveLimits limits;
  KeptAliveCounts counts;
  // Oldest first; never longer than limits.total. Declared after owned so
  // that the idle connections close before an owned inner transport goes.
  std::list<Idle> idle;

  // The newest idle connection for key that its server has not closed in
  // the meantime; null when none.
  std::unique_ptr<Connection> Take(const std::string& key) {
    for (auto it = idle.end(); it != idle.begin();) {
      --it;
      if (it->key != key) continue;
      std::unique_ptr<Connection> connection = std::move(it->connection);
      it = idle.erase(it);
      // Readable while idle: the server closed it, or sent bytes no
      // request asked for. Either way it cannot carry the next answer.
      if (connection->WaitReadable(0) == 0) return connection;
      connection->Close();
    }
    return nullptr;
  }

  void Put(std::string key, std::unique_ptr<Connection> connection) {
    std::size_t same = 0;
    for (const Idle& i : idle) same += i.key == key ? 1 : 0;
    if (same >= limits.per_server) {
      for (auto it = idle.begin(); it != idle.end(); ++it) {
        if (it->key == key) {
          it->connection->Close();
          idle.erase(it);
          break;
        }
      }
    }
    idle.push_back(Idle{std::move(key), std::move(connection)});
    while (idle.size() > limits.total) {
      idle.front().connection->Close();
      idle.pop_front();
    }
  }
};

namespace {

class KeptConnection : public Connection {
 public:
  KeptConnection(std::weak_ptr<KeptAliveTransport::Pool> pool, std::string key, const ConnectRequest& request,
                 std::unique_ptr<Connection> inner, bool reused)
      : pool_(std::move(pool)), key_(std::move(key)), target_(request), inner_(std::move(inner)), reused_(reused) {}
  ~KeptConnection() override { Close(); }
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  ssize_t Send(const void* data, std::size_t size) override {
    if (inner_ == nullptr) return -1;
    if (answered_) {
      // A second request on the same connection: its answer cannot be
      // told from the first one's tail, so neither is framed.
      request_.clear();
      framer_ = AnswerFramer();
    } else {
      request_.append(static_cast<const char*>(data), size);
      framer_.Start(ascii::StartsWithNoCase(request_, "HEAD "), IsHttp11Request(request_));
    }
    const ssize_t sent = inner_->Send(data, size);
    if (sent == static_cast<ssize_t>(size)) return sent;
    if (MayRepeat() && Reopen()) return static_cast<ssize_t>(size);
    return sent;
  }

  int WaitReadable(int seconds) override {
    if (held_at_ < held_.size() || framer_.done()) return 1;
    if (inner_ == nullptr) return -1;
    if (!MayRepeat()) return inner_->WaitReadable(seconds);
    const int ready = inner_->WaitReadable(seconds);
    if (ready == 0) return 0;
    // The first bytes of the answer are read here, so that a kept
    // connection its server closed is replaced before the caller sees any.
    held_.resize(kFirstReadBytes);
    const ssize_t n = ready > 0 ? inner_->Read(held_.data(), held_.size()) : -1;
    if (n > 0) {
      held_.resize(static_cast<std::size_t>(n));
      held_at_ = 0;
      answered_ = true;
      return 1;
    }
    held_.clear();
    if (!Reopen()) return -1;
    return inner_->WaitReadable(seconds);
  }

  ssize_t Read(void* buffer, std::size_t size) override {
    if (size == 0) return 0;
    ssize_t n = 0;
    if (held_at_ < held_.size()) {
      const std::size_t take = std::min(size, held_.size() - held_at_);
      std::memcpy(buffer, held_.data() + held_at_, take);
      held_at_ += take;
      if (held_at_ == held_.size()) {
        held_.clear();
        held_at_ = 0;
      }
      n = static_cast<ssize_t>(take);
    } else {
      if (framer_.done()) return 0;
      n = ReadInner(buffer, size);
    }
    if (n > 0) framer_.Take(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
    return n;
  }

  void Close() override {
    if (inner_ == nullptr) return;
    std::shared_ptr<KeptAliveTransport::Pool> pool = pool_.lock();
    if (pool != nullptr && framer_.reusable() && held_at_ >= held_.size()) {
      pool->Put(std::move(key_), std::move(inner_));
    } else {
      inner_->Close();
    }
    inner_.reset();
  }

 private:
  // A kept connection that has not yet given a byte of its answer may be
  // replaced once.
  bool MayRepeat() const { return reused_ && !repeated_ && !answered_; }

  ssize_t ReadInner(void* buffer, std::size_t size) {
    if (inner_ == nullptr) return -1;
    ssize_t n = inner_->Read(buffer, size);
    if (n <= 0 && MayRepeat()) {
      if (!Reopen()) return -1;
      n = inner_->Read(buffer, size);
    }
    if (n > 0) answered_ = true;
    return n;
  }

  // Replaces the connection by a new one from the inner transport and sends
  // the request on it again; false when that could not be done.
  bool Reopen() {
    repeated_ = true;
    inner_->Close();
    inner_.reset();
    std::shared_ptr<KeptAliveTransport::Pool> pool = pool_.lock();
    if (pool == nullptr) return false;
    ConnectResult result = pool->inner->Connect(target_.AsConnectRequest());
    if (result.error != kConnectOk || result.connection == nullptr) return false;
    ++pool->counts.opened;
    ++pool->counts.repeated;
    inner_ = std::move(result.connection);
    reused_ = false;
    return request_.empty() ||
           inner_->Send(request_.data(), request_.size()) == static_cast<ssize_t>(request_.size());
  }

  std::weak_ptr<KeptAliveTransport::Pool> pool_;
  std::string key_;
  ConnectTarget target_;
  std::unique_ptr<Connection> inner_;
  bool reused_;
  bool repeated_ = false;
  bool answered_ = false;  // a byte of the answer arrived
  std::string request_;    // the bytes sent, for a repeat
  AnswerFramer framer_;
  std::string held_;  // answer bytes read ahead, not yet given out
  std::size_t held_at_ = 0;
};

}  // namespace

KeptAliveTransport::KeptAliveTransport(Transport* inner, KeptAliveLimits limits)
    : pool_(std::make_shared<Pool>()) {
  pool_->inner = inner;
  pool_->limits = limits;
}

KeptAliveTransport::KeptAliveTransport(std::unique_ptr<Transport> inner, KeptAliveLimits limits)
    : KeptAliveTransport(inner.get(), limits) {
  pool_->owned = std::move(inner);
}

KeptAliveTransport::~KeptAliveTransport() = default;

ConnectResult KeptAliveTransport::Connect(const ConnectRequest& request) {
  ConnectResult result;
  std::string key = PoolKey(request);
  if (std::unique_ptr<Connection> kept = pool_->Take(key)) {
    ++pool_->counts.reused;
    result.connection = std::make_unique<KeptConnection>(pool_, std::move(key), request, std::move(kept), true);
    return result;
  }
  result = pool_->inner->Connect(request);
  if (result.error != kConnectOk || result.connection == nullptr) return result;
  ++pool_->counts.opened;
  result.connection =
      std::make_unique<KeptConnection>(pool_, std::move(key), request, std::move(result.connection), false);
  return result;
}

KeptAliveCounts KeptAliveTransport::counts() const { return pool_->counts; }

std::size_t KeptAliveTransport::idle() const { return pool_->idle.size(); }

std::unique_ptr<Transport> MakeKeptAliveTransport(std::unique_ptr<Transport> inner) {
  return std::make_unique<KeptAliveTransport>(std::move(inner));
}

std::unique_ptr<Transport> MakeKeptAliveTransport(Transport* inner) {
  return std::make_unique<KeptAliveTransport>(inner);
}
