/*
 * Gives Connection default WaitUntil, ReadSome and SendSome built on its WaitReadable, Read and
 * Send, and the millisecond monotonic clock their deadlines use. ConnectTarget copies a
 * ConnectRequest's borrowed address and name into owned storage and can lend them back as a
 * request.
 */
#include "crawlmere/platform/connection.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <ctime>

long MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds folded into one millisecond count.
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// 0 means no deadline, the same as a limit of 0 or less.
long DeadlineAfter(int seconds) { return seconds > 0 ? MonotonicMilliseconds() + seconds * 1000L : 0; }

// A connection that cannot say when a send would block is always writable;
// a read waits through WaitReadable in whole seconds, rounded up.
int Connection::WaitUntil(short poll_events, long deadline) {
  if ((poll_events & (POLLIN | POLLPRI)) == 0) return 1;
  for (;;) {
    // Without a deadline, each wait lasts an hour and the loop starts another.
    int seconds = 3600;
    if (deadline > 0) {
      const long left = deadline - MonotonicMilliseconds();
      if (left <= 0) return 0;
      // Rounded up so a wait never ends early: 1500 ms left waits 2 seconds.
      seconds = static_cast<int>((left + 999) / 1000);
    }
    const int ready = WaitReadable(seconds);
    // A 0 from WaitReadable loops to recompute what is left; 1 and -1 end the wait.
    if (ready != 0) return ready;
  }
}

ssize_t Connection::ReadSome(void* buffer, std::size_t size) {
  const int ready = WaitReadable(0);
  if (ready == 1) return Read(buffer, size);
  // -1 from WaitReadable keeps its own errno.
  if (ready == 0) errno = EAGAIN;
  return -1;
}

ssize_t Connection::SendSome(const void* data, std::size_t size) { return Send(data, size); }

ConnectTarget::ConnectTarget(const ConnectRequest& request)
    : tls(request.tls), server_name(request.server_name), silence_seconds(request.silence_seconds) {
  // An address larger than the storage is not copied, and address_length stays 0.
  if (request.address != nullptr && request.address_length <= sizeof address) {
    std::memcpy(&address, request.address, request.address_length);
    address_length = request.address_length;
  }
}

ConnectRequest ConnectTarget::AsConnectRequest() const {
  ConnectRequest request;
  request.address = reinterpret_cast<const sockaddr*>(&address);
  request.address_length = address_length;
  request.tls = tls;
  request.server_name = server_name;
  request.silence_seconds = silence_seconds;
  return request;
}

bool ConnectTarget::SameAs(const ConnectTarget& other) const {
  // memcmp covers only the used address bytes, so leftover storage bytes never make equal targets
  // differ.
  return address_length == other.address_length && std::memcmp(&address, &other.address, address_length) == 0 &&
         tls == other.tls && server_name == other.server_name && silence_seconds == other.silence_seconds;
}
