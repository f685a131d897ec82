#pragma once
// A transport for unit tests: each connect takes the next scripted answer,
// and every byte the program sends is kept, one request per connection, so
// tests compare exact requests and drive the response handling without a
// network. A connect with no answer left is refused.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "crawlmere/platform/connection.h"

class FakeTransport : public Transport {
 public:
  // The next connection answers these bytes, then ends its stream.
  void Answer(std::string bytes) { script_.push_back(Step{kConnectOk, std::move(bytes), 0}); }
  // The next connection answers these bytes, then its read fails with
  // errno error (as a reset connection or a damaged TLS record).
  void AnswerThenFail(std::string bytes, int error) {
    script_.push_back(Step{kConnectOk, std::move(bytes), error});
  }
  // The next connect fails (as a refused connection).
  void Refuse() { script_.push_back(Step{kConnectFailed, {}, 0}); }

  ConnectResult Connect(const ConnectRequest& request) override {
    ConnectResult result;
    targets_.push_back(Target(request));
    if (script_.empty() || script_.front().error != kConnectOk) {
      if (!script_.empty()) script_.pop_front();
      errno = ECONNREFUSED;
      result.error = kConnectFailed;
      return result;
    }
    requests_.emplace_back();
    result.connection = std::make_unique<FakeConnection>(std::move(script_.front().answer), &requests_.back(),
                                                         script_.front().read_error);
    script_.pop_front();
    return result;
  }

  // The bytes sent on each connection, in order.
  const std::deque<std::string>& requests() const { return requests_; }
  // "address:port" of every connect, refused ones included.
  const std::vector<std::string>& targets() const { return targets_; }
  // Scripted answers not yet taken.
  std::size_t unused() const { return script_.size(); }

 private:
  struct Step {
    int error;
    std::string answer;
    int read_error;  // errno of the read after the answer; 0: the stream ends
  };

  class FakeConnection : public Connection {
   public:
    FakeConnection(std::string answer, std::string* sent, int read_error)
        : answer_(std::move(answer)), sent_(sent), read_error_(read_error) {}
    ssize_t Send(const void* data, std::size_t size) override {
      if (closed_) return -1;
      sent_->append(static_cast<const char*>(data), size);
      return static_cast<ssize_t>(size);
    }
    // The end of the stream is readable too, as on a socket.
    int WaitReadable(int) override { return closed_ ? -1 : 1; }
    ssize_t Read(void* buffer, std::size_t size) override {
      if (closed_) return -1;
      if (position_ == answer_.size() && read_error_ != 0) {
        errno = read_error_;
        return -1;
      }
      const std::size_t n = std::min(size, answer_.size() - position_);
      std::memcpy(buffer, answer_.data() + position_, n);
      position_ += n;
      return static_cast<ssize_t>(n);
    }
    void Close() override { closed_ = true; }

   private:
    std::string answer_;
    std::size_t position_ = 0;
    std::string* sent_;
    int read_error_;
    bool closed_ = false;
  };

  static std::string Target(const ConnectRequest& request) {
    if (request.address == nullptr || request.address->sa_family != AF_INET) return "?";
    const auto* in = reinterpret_cast<const sockaddr_in*>(request.address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }

  std::deque<Step> script_;
  std::deque<std::string> requests_;  // a deque: connections keep pointers into it
  std::vector<std::string> targets_;
};
