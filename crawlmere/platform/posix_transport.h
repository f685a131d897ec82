#pragma once
// The POSIX network: plain TCP connections over IPv4 or IPv6 sockets.
#include <cstddef>
#include <sys/types.h>

#include "crawlmere/platform/connection.h"

// A connected stream socket; owns the descriptor and closes it when closed
// or destroyed. Every wait runs the hooks given at construction.
class PosixConnection : public Connection {
 public:
  // Takes ownership of fd (may be -1: a connection already closed).
  PosixConnection(int fd, WaitHooks hooks) : fd_(fd), hooks_(hooks) {}
  ~PosixConnection() override;
  PosixConnection(const PosixConnection&) = delete;
  PosixConnection& operator=(const PosixConnection&) = delete;

  ssize_t Send(const void* data, std::size_t size) override;
  int WaitReadable(int seconds) override;
  ssize_t Read(void* buffer, std::size_t size) override;
  void Close() override;
  // Polls the socket together with the hooks' cancel descriptor (ECANCELED
  // when that becomes readable), after before_wait.
  int WaitUntil(short poll_events, long deadline) override;
  ssize_t ReadSome(void* buffer, std::size_t size) override;
  ssize_t SendSome(const void* data, std::size_t size) override;
  int Descriptor() const override { return fd_; }

 private:
  int fd_;
  WaitHooks hooks_;
};

// Opens plain TCP connections with a blocking connect (no limit of its own),
// with TCP_NODELAY when the request asks for it. An encrypted connection is
// not offered: such a request fails with kTlsHandshakeFailed.
class PosixTransport : public Transport {
 public:
  explicit PosixTransport(WaitHooks hooks) : hooks_(hooks) {}
  // kSocketOpenFailed when no socket could be made, kConnectFailed when the
  // connect failed (errno kept in both cases).
  ConnectResult Connect(const ConnectRequest& request) override;
  const WaitHooks& hooks() const { return hooks_; }

 private:
  WaitHooks hooks_;
};
