#pragma once
// Blocking descriptor and clock waits of the POSIX platform. Every wait that
// a signal interrupts runs the hooks' after_interrupt (which may end the
// process) and is then retried; this is the one place that retries EINTR.
#include <cstddef>
#include <sys/socket.h>
#include <sys/types.h>

#include "crawlmere/platform/connection.h"

// read(2) retried on EINTR, after before_wait; the result of the last attempt.
ssize_t ReadRetry(int fd, void* buffer, std::size_t size, const WaitHooks& hooks);
// Writes the whole buffer to a socket; bytes written, or -1 when a write
// failed. A peer that closed its end gives -1, never SIGPIPE.
ssize_t WriteAll(int fd, const void* buffer, std::size_t size, const WaitHooks& hooks);
// Waits, after before_wait, until fd is readable or has an exceptional
// condition: 1 ready, 0 the limit passed, -1 another failure. A restarted
// wait counts its limit from the start again.
int WaitReadable(int fd, int seconds, const WaitHooks& hooks);
// Blocking connect, after before_wait, without a limit of its own; 0 or -1
// (errno kept).
int ConnectRetry(int fd, const sockaddr* address, socklen_t length, const WaitHooks& hooks);
// Sleeps the whole interval even when signals arrive, after before_wait.
void SleepSeconds(unsigned seconds, const WaitHooks& hooks);
// Sleeps the whole interval (milliseconds) even when signals arrive, after
// before_wait.
void SleepMilliseconds(unsigned milliseconds, const WaitHooks& hooks);
