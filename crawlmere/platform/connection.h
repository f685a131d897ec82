#pragma once
// The network side of the platform boundary: an open connection and the
// transport that opens one. Nothing here knows the rest of the program; the
// work the program must do around a blocking wait (show what the display
// holds back, act on a pending signal) comes in as hooks.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

// Called by every blocking wait: before_wait before it starts,
// after_interrupt each time a signal interrupts it (and may end the process).
// Either may be null. A cancel_fd (owned by whoever set it) that becomes
// readable ends every wait, the connect included, with failure
// (errno ECANCELED), so that a thread can be stopped while it waits on the
// network; -1, the default, for none.
struct WaitHooks {
  void (*before_wait)() = nullptr;
  void (*after_interrupt)() = nullptr;
  int cancel_fd = -1;
};

// One open connection, owned by whoever holds the pointer; destroying it
// closes it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends the whole buffer: bytes sent, or -1 when sending failed.
  virtual ssize_t Send(const void* data, std::size_t size) = 0;
  // 1 when a Read would not block (bytes waiting, or already decoded by the
  // connection), 0 when the limit in seconds passed (a limit of 0 only
  // looks, without waiting), -1 on failure.
  virtual int WaitReadable(int seconds) = 0;
  // Up to size bytes: the count, 0 at the end of the stream, -1 on failure
  // with errno saying why (ECONNRESET for a reset connection; an encrypted
  // connection adds its own, see TlsTransport). A failure is never the end
  // of the stream: what came before it may be only part of the answer.
  virtual ssize_t Read(void* buffer, std::size_t size) = 0;
  // Closes now; safe to repeat.
  virtual void Close() = 0;
  // The descriptor a poll may watch for this connection's bytes (still
  // owned by the connection), or -1 when there is none. Bytes a connection
  // already decoded show only in WaitReadable(0).
  virtual int Descriptor() const { return -1; }
};

// What a connect needs: the resolved address and, for an encrypted
// connection, the name the server must prove (also sent as SNI).
struct ConnectRequest {
  const sockaddr* address = nullptr;
  socklen_t address_length = 0;
  bool tls = false;
  std::string_view server_name;
  int silence_seconds = 0;  // limit for each wait of the handshake; 0 none
};

enum ConnectError : int {
  kConnectOk = 0,
  kConnectFailed = 1,       // socket or connect failed; errno kept
  kTlsHandshakeFailed = 2,  // reason says why (protocol error, timed out)
  kTlsVerifyFailed = 3,     // reason: unknown issuer, expired, name mismatch
  kSocketOpenFailed = 4,    // no socket could be made; errno kept
};

// Where a connect goes, as an owned copy of what a ConnectRequest points at:
// for a connect made later, again, or on another thread.
struct ConnectTarget {
  sockaddr_storage address{};
  socklen_t address_length = 0;
  bool tls = false;
  std::string server_name;
  int silence_seconds = 0;

  ConnectTarget() = default;
  explicit ConnectTarget(const ConnectRequest& request);
  // A ConnectRequest that borrows from this target.
  ConnectRequest AsConnectRequest() const;
  // Same address bytes, encryption, server name and silence limit.
  bool SameAs(const ConnectTarget& other) const;
};

struct ConnectResult {
  std::unique_ptr<Connection> connection;  // null unless error is kConnectOk
  int error = kConnectOk;
  std::string reason;
  // The protocol the server picked by ALPN ("h2", "http/1.1"); empty when
  // none was offered or picked.
  std::string protocol;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual ConnectResult Connect(const ConnectRequest& request) = 0;
};
