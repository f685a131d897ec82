#include "crawlmere/platform/posix_transport.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "crawlmere/platform/posix_io.h"

PosixConnection::~PosixConnection() { Close(); }

ssize_t PosixConnection::Send(const void* data, std::size_t size) {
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

void PosixConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ConnectResult PosixTransport::Connect(const ConnectRequest& request) {
  ConnectResult result;
  if (request.tls) {
    result.error = kTlsHandshakeFailed;
    result.reason = "encrypted connections are not available";
    return result;
  }
  const int family = request.address != nullptr ? request.address->sa_family : AF_INET;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.error = kSocketOpenFailed;
    return result;
  }
  if (ConnectRetry(fd, request.address, request.address_length, hooks_) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    result.error = kConnectFailed;
    return result;
  }
  result.connection = std::make_unique<PosixConnection>(fd, hooks_);
  return result;
}
