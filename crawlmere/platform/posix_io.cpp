#include "crawlmere/platform/posix_io.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

void BeforeWait(const WaitHooks& hooks) {
  if (hooks.before_wait != nullptr) hooks.before_wait();
}

// Runs op until it stops failing with EINTR, letting the hooks act on any
// pending signal between attempts.
template <typename Op>
auto RetryInterrupted(const WaitHooks& hooks, Op op) {
  for (;;) {
    auto result = op();
    if (result >= 0 || errno != EINTR) return result;
    if (hooks.after_interrupt != nullptr) hooks.after_interrupt();
  }
}

}  // namespace

ssize_t ReadRetry(int fd, void* buffer, std::size_t size, const WaitHooks& hooks) {
  BeforeWait(hooks);
  return RetryInterrupted(hooks, [&] { return ::read(fd, buffer, size); });
}

ssize_t WriteAll(int fd, const void* buffer, std::size_t size, const WaitHooks& hooks) {
  const char* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = RetryInterrupted(hooks, [&] { return ::send(fd, p + done, size - done, MSG_NOSIGNAL); });
    if (n <= 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int WaitReadable(int fd, int seconds, const WaitHooks& hooks) {
  BeforeWait(hooks);
  pollfd p{fd, POLLIN | POLLPRI, 0};
  int rc = RetryInterrupted(hooks, [&] { return ::poll(&p, 1, seconds * 1000); });
  if (rc > 0) return 1;
  return rc == 0 ? 0 : -1;
}

int ConnectRetry(int fd, const sockaddr* address, socklen_t length, const WaitHooks& hooks) {
  BeforeWait(hooks);
  int rc = ::connect(fd, address, length);
  if (rc == 0) return 0;
  if (errno != EINTR) return -1;
  // An interrupted connect goes on in the background: wait for its end.
  if (hooks.after_interrupt != nullptr) hooks.after_interrupt();
  pollfd p{fd, POLLOUT, 0};
  if (RetryInterrupted(hooks, [&] { return ::poll(&p, 1, -1); }) < 0) return -1;
  int error = 0;
  socklen_t error_length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) return -1;
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

void SleepSeconds(unsigned seconds, const WaitHooks& hooks) {
  BeforeWait(hooks);
  timespec want{static_cast<time_t>(seconds), 0};
  timespec left{};
  RetryInterrupted(hooks, [&] {
    int rc = ::nanosleep(&want, &left);
    want = left;
    return rc;
  });
}
