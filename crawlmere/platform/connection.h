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
// Either may be null; each is given context, which the hooks' owner set and
// which outlives every wait that runs them (the hooks reach what they act on
// through it). A cancel_fd (owned by whoever set it) that becomes readable
// ends every wait, the connect included, with failure (errno ECANCELED), so
// that a thread can be stopped while it waits on the network; -1, the
// default, for none.
struct WaitHooks {
  void (*before_wait)(void* context) = nullptr;
  void (*after_interrupt)(void* context) = nullptr;
  int cancel_fd = -1;
  void* context = nullptr;

  // Runs before_wait, when there is one.
  void BeforeWait() const {
    if (before_wait != nullptr) before_wait(context);
  }
  // Runs after_interrupt, when there is one.
  void AfterInterrupt() const {
    if (after_interrupt != nullptr) after_interrupt(context);
  }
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

  // For a protocol that runs over this connection (TLS). Each has a default
  // built on the calls above; a connection over a descriptor does better.
  //
  // Waits until poll_events (POLLIN and POLLPRI: a read would not block;
  // POLLOUT: a send would not block) are ready, ending at deadline in
  // milliseconds of MonotonicMilliseconds (0 none; one already past does not
  // even look): 1 ready, 0 the deadline passed, -1 on failure. A wait that a
  // signal interrupts goes on with what is left until the deadline.
  virtual int WaitUntil(short poll_events, long deadline);
  // Reads what has arrived, without waiting: the count, 0 at the end of the
  // stream, -1 with errno EAGAIN when nothing has arrived yet, or -1 with
  // errno saying why it failed.
  virtual ssize_t ReadSome(void* buffer, std::size_t size);
  // Sends what can go without waiting: the count, -1 with errno EAGAIN when
  // nothing can go yet, or -1 with errno saying why it failed.
  virtual ssize_t SendSome(const void* data, std::size_t size);
  // The descriptor a poll may watch for this connection's bytes (still
  // owned by the connection), or -1 when there is none. Bytes a connection
  // already decoded show only in WaitReadable(0).
  virtual int Descriptor() const { return -1; }
};

// Milliseconds of the monotonic clock, the clock of every wait's deadline.
long MonotonicMilliseconds();
// A deadline seconds from now for Connection::WaitUntil; 0 (none) for a
// limit of 0 or less.
long DeadlineAfter(int seconds);

// What a connect needs: the resolved address and, for an encrypted
// connection, the name the server must prove (also sent as SNI).
struct ConnectRequest {
  const sockaddr* address = nullptr;
  socklen_t address_length = 0;
  bool tls = false;
  std::string_view server_name;
  int silence_seconds = 0;  // limit for each wait of the handshake; 0 none
  // Small writes go out at once (TCP_NODELAY), for a protocol layered over
  // the connection that sends small records of its own (TLS).
  bool no_delay = false;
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
