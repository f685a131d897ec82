#pragma once
// A transport whose connections are byte streams in memory: each connect
// makes a pair of ends, hands the client end to the caller and queues the
// server end for a test's server (on another thread) to take with Accept.
// No descriptor and no socket: a layer that runs over it (TLS) uses only
// what a Connection offers.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crawlmere/platform/connection.h"

class MemoryTransport : public Transport {
 public:
  // The stream shared by both ends.
  struct Pipe {
    std::mutex mutex;
    std::condition_variable changed;
    std::string bytes[2];  // waiting to be read by side 0 and side 1
    bool closed[2] = {false, false};
  };

  // One end of an in-memory stream; its peer is the other end.
  class End : public Connection {
   public:
    End(std::shared_ptr<Pipe> pipe, int side) : pipe_(std::move(pipe)), side_(side) {}
    ~End() override { Close(); }
    ssize_t Send(const void* data, std::size_t size) override {
      std::lock_guard<std::mutex> lock(pipe_->mutex);
      if (pipe_->closed[side_] || pipe_->closed[1 - side_]) {
        errno = EPIPE;
        return -1;
      }
      pipe_->bytes[1 - side_].append(static_cast<const char*>(data), size);
      pipe_->changed.notify_all();
      return static_cast<ssize_t>(size);
    }
    // Readable when bytes wait or the peer closed (the end of the stream).
    int WaitReadable(int seconds) override {
      std::unique_lock<std::mutex> lock(pipe_->mutex);
      if (pipe_->closed[side_]) return -1;
      auto ready = [&] { return !pipe_->bytes[side_].empty() || pipe_->closed[1 - side_]; };
      if (seconds <= 0) return ready() ? 1 : 0;
      return pipe_->changed.wait_for(lock, std::chrono::seconds(seconds), ready) ? 1 : 0;
    }
    // Waits for bytes or the peer's close.
    ssize_t Read(void* buffer, std::size_t size) override {
      std::unique_lock<std::mutex> lock(pipe_->mutex);
      pipe_->changed.wait(lock, [&] { return !pipe_->bytes[side_].empty() || pipe_->closed[0] || pipe_->closed[1]; });
      if (pipe_->closed[side_]) {
        errno = EBADF;
        return -1;
      }
      std::string& waiting = pipe_->bytes[side_];
      const std::size_t n = std::min(size, waiting.size());
      std::memcpy(buffer, waiting.data(), n);
      waiting.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    void Close() override {
      std::lock_guard<std::mutex> lock(pipe_->mutex);
      pipe_->closed[side_] = true;
      pipe_->changed.notify_all();
    }

   private:
    std::shared_ptr<Pipe> pipe_;
    int side_;  // 0 the client, 1 the server
  };

  ConnectResult Connect(const ConnectRequest& request) override {
    ConnectResult result;
    auto pipe = std::make_shared<Pipe>();
    result.connection = std::make_unique<End>(pipe, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(Seen{request.tls, request.no_delay});
    accepted_.push_back(std::make_unique<End>(pipe, 1));
    arrived_.notify_all();
    return result;
  }

  // The server end of the next connection, waiting for it; null once
  // Shutdown was called and no connection is left.
  std::unique_ptr<Connection> Accept() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return !accepted_.empty() || shut_down_; });
    if (accepted_.empty()) return nullptr;
    std::unique_ptr<Connection> end = std::move(accepted_.front());
    accepted_.pop_front();
    return end;
  }
  // Ends the wait of Accept.
  void Shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    arrived_.notify_all();
  }

  // What each connect asked for: encryption, and small writes at once.
  struct Seen {
    bool tls;
    bool no_delay;
  };
  std::vector<Seen> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::unique_ptr<Connection>> accepted_;
  std::vector<Seen> requests_;
  bool shut_down_ = false;
};
