#include "crawlmere/net/net_io.h"

#include <cerrno>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crawlmere/core/run.h"
#include "crawlmere/tui/terminal.h"

namespace {

// Runs op until it stops failing with EINTR, acting on any pending signal
// between attempts.
template <typename Op>
auto RetryInterrupted(Op op) {
  for (;;) {
    auto result = op();
    if (result >= 0 || errno != EINTR) return result;
    CheckPendingSignal();
  }
}

}  // namespace

// Each wait below may block: what the display holds back is shown first.

ssize_t ReadRetry(int fd, void* buffer, std::size_t size) {
  FlushPendingOutput();
  return RetryInterrupted([&] { return ::read(fd, buffer, size); });
}

ssize_t WriteAll(int fd, const void* buffer, std::size_t size) {
  const char* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = RetryInterrupted([&] { return ::send(fd, p + done, size - done, MSG_NOSIGNAL); });
    if (n <= 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int WaitReadable(int fd, int seconds) {
  // A restarted wait counts its limit from the start again.
  FlushPendingOutput();
  pollfd p{fd, POLLIN | POLLPRI, 0};
  int rc = RetryInterrupted([&] { return ::poll(&p, 1, seconds * 1000); });
  if (rc > 0) return 1;
  return rc == 0 ? 0 : -1;
}

int ConnectRetry(int fd, const sockaddr_in& address) {
  FlushPendingOutput();
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc == 0) return 0;
  if (errno != EINTR) return -1;
  // An interrupted connect goes on in the background: wait for its end.
  CheckPendingSignal();
  pollfd p{fd, POLLOUT, 0};
  if (RetryInterrupted([&] { return ::poll(&p, 1, -1); }) < 0) return -1;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

void SleepSeconds(unsigned seconds) {
  FlushPendingOutput();
  timespec want{static_cast<time_t>(seconds), 0};
  timespec left{};
  RetryInterrupted([&] {
    int rc = ::nanosleep(&want, &left);
    want = left;
    return rc;
  });
}
