/*
 * Implements the POSIX connection and transport. PosixConnection sends, reads and waits through
 * the posix_io helpers, using the hooks it was built with. It also does its own non-blocking
 * reads, sends and deadline waits, which the TLS BIO relies on. PosixTransport makes a socket,
 * connects it through ConnectRetry and hands the descriptor to a PosixConnection.
 */
#include "crawlmere/platform/posix_transport.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crawlmere/platform/posix_io.h"

PosixConnection::~PosixConnection() { Close(); }

ssize_t PosixConnection::Send(const void* data, std::size_t size) {
  // On a closed connection (fd_ of -1) this returns -1 and leaves errno untouched; ReadSome and
  // SendSome set EBADF instead.
  if (fd_ < 0) return -1;
  return WriteAll(fd_, data, size, hooks_);
}

int PosixConnection::WaitReadable(int seconds) {
  if (fd_ < 0) return -1;
  return ::WaitReadable(fd_, seconds, hooks_);
}

ssize_t PosixConnection::Read(void* buffer, std::size_t size) {
  if (fd_ < 0) return -1;
  return ReadRetry(fd_, buffer, size, hooks_);
}

int PosixConnection::WaitUntil(short poll_events, long deadline) {
  if (fd_ < 0) return -1;
  hooks_.BeforeWait();
  for (;;) {
    int timeout = -1;
    // A deadline of 0 or less means no limit. Otherwise it is an absolute time on
    // MonotonicMilliseconds, and the remainder is worked out again on every pass: with a deadline
    // of 5000 at time 4200, poll waits 800 ms.
    if (deadline > 0) {
      const long left = deadline - MonotonicMilliseconds();
      if (left <= 0) return 0;
      timeout = static_cast<int>(left);
    }
    pollfd p[2] = {{fd_, poll_events, 0}, {hooks_.cancel_fd, POLLIN, 0}};
    const nfds_t count = hooks_.cancel_fd >= 0 ? 2 : 1;
    int rc = ::poll(p, count, timeout);
    // Cancellation wins even when the socket is ready at the same moment.
    if (rc > 0 && count == 2 && p[1].revents != 0) {
      errno = ECANCELED;
      return -1;
    }
    if (rc > 0) return 1;
    if (rc == 0) return 0;
    // After EINTR the loop recomputes the time left, so a signal does not stretch the deadline.
    if (errno != EINTR) return -1;
    hooks_.AfterInterrupt();
  }
}

ssize_t PosixConnection::ReadSome(void* buffer, std::size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  // MSG_DONTWAIT makes an empty socket give -1 with EAGAIN, which the TLS BIO turns into a retry.
  return ::recv(fd_, buffer, size, MSG_DONTWAIT);
}

ssize_t PosixConnection::SendSome(const void* data, std::size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  // MSG_NOSIGNAL turns a closed peer into EPIPE rather than SIGPIPE.
  return ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void PosixConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting fd_ lets Close run again, for example from the destructor, without closing a reused
  // descriptor.
  fd_ = -1;
}

ConnectResult PosixTransport::Connect(const ConnectRequest& request) {
  ConnectResult result;
  if (request.tls) {
    result.error = kTlsHandshakeFailed;
    result.reason = "encrypted connections are not available";
    return result;
  }
  // Without an address the socket is made for IPv4.
  const int family = request.address != nullptr ? request.address->sa_family : AF_INET;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.error = kSocketOpenFailed;
    return result;
  }
  if (ConnectRetry(fd, request.address, request.address_length, hooks_) != 0) {
    // errno is saved across close so the caller sees why the connect failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    result.error = kConnectFailed;
    return result;
  }
  if (request.no_delay) {
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  result.connection = std::make_unique<PosixConnection>(fd, hooks_);
  return result;
}
