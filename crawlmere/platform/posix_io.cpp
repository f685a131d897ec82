#include "crawlmere/platform/posix_io.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Runs op until it stops failing with EINTR, letting the hooks act on any
// pending signal between attempts.
template <typename Op>
auto RetryInterrupted(const WaitHooks& hooks, Op op) {
  for (;;) {
    auto result = op();
    if (result >= 0 || errno != EINTR) return result;
    hooks.AfterInterrupt();
  }
}

// Polls fd for events together with the hooks' cancel descriptor: 1 ready,
// 0 the limit passed, -1 failure (ECANCELED when cancelled).
int PollCancellable(int fd, short events, int milliseconds, const WaitHooks& hooks) {
  pollfd p[2] = {{fd, events, 0}, {hooks.cancel_fd, POLLIN, 0}};
  const nfds_t count = hooks.cancel_fd >= 0 ? 2 : 1;
  int rc = RetryInterrupted(hooks, [&] { return ::poll(p, count, milliseconds); });
  if (rc < 0) return -1;
  if (count == 2 && p[1].revents != 0) {
    errno = ECANCELED;
    return -1;
  }
  return rc > 0 ? 1 : 0;
}

// The end of a connect that is going on in the background: 0 or -1 (errno
// kept).
int FinishConnect(int fd, const WaitHooks& hooks) {
  if (PollCancellable(fd, POLLOUT, -1, hooks) < 0) return -1;
  int error = 0;
  socklen_t error_length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) return -1;
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

// With a cancel descriptor the connect must not block: it runs without
// blocking and is waited for together with that descriptor.
int CancellableConnect(int fd, const sockaddr* address, socklen_t length, const WaitHooks& hooks) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int rc = ::connect(fd, address, length);
  if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) rc = FinishConnect(fd, hooks);
  const int saved = errno;
  if (::fcntl(fd, F_SETFL, flags) != 0 && rc == 0) return -1;
  errno = saved;
  return rc;
}

}  // namespace

ssize_t ReadRetry(int fd, void* buffer, std::size_t size, const WaitHooks& hooks) {
  hooks.BeforeWait();
  return RetryInterrupted(hooks, [&] { return ::read(fd, buffer, size); });
}

ssize_t WriteAll(int fd, const void* buffer, std::size_t size, const WaitHooks& hooks) {
  const char* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    if (hooks.cancel_fd >= 0 && PollCancellable(fd, POLLOUT, -1, hooks) < 0) return -1;
    ssize_t n = RetryInterrupted(hooks, [&] { return ::send(fd, p + done, size - done, MSG_NOSIGNAL); });
    if (n <= 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int WaitReadable(int fd, int seconds, const WaitHooks& hooks) {
  hooks.BeforeWait();
  return PollCancellable(fd, POLLIN | POLLPRI, seconds * 1000, hooks);
}

int ConnectRetry(int fd, const sockaddr* address, socklen_t length, const WaitHooks& hooks) {
  hooks.BeforeWait();
  if (hooks.cancel_fd >= 0) return CancellableConnect(fd, address, length, hooks);
  int rc = ::connect(fd, address, length);
  if (rc == 0) return 0;
  if (errno != EINTR) return -1;
  // An interrupted connect goes on in the background: wait for its end.
  hooks.AfterInterrupt();
  return FinishConnect(fd, hooks);
}

void SleepSeconds(unsigned seconds, const WaitHooks& hooks) {
  hooks.BeforeWait();
  timespec want{static_cast<time_t>(seconds), 0};
  timespec left{};
  RetryInterrupted(hooks, [&] {
    int rc = ::nanosleep(&want, &left);
    want = left;
    return rc;
  });
}

void SleepMilliseconds(unsigned milliseconds, const WaitHooks& hooks) {
  hooks.BeforeWait();
  timespec want{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  timespec left{};
  RetryInterrupted(hooks, [&] {
    int rc = ::nanosleep(&want, &left);
    want = left;
    return rc;
  });
}
