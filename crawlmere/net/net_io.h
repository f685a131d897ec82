#pragma once
// Blocking socket and clock waits of the net layer. Every wait that a signal
// interrupts runs CheckPendingSignal (which may end the run) and is then
// retried; this is the one place that retries EINTR.
#include <cstddef>
#include <sys/types.h>

struct sockaddr_in;

// read(2) retried on EINTR; the result of the last attempt.
ssize_t ReadRetry(int fd, void* buffer, std::size_t size);
// Writes the whole buffer; bytes written, or -1 when a write failed.
ssize_t WriteAll(int fd, const void* buffer, std::size_t size);
// Waits until fd is readable or has an exceptional condition: 1 ready,
// 0 the limit passed, -1 another failure.
int WaitReadable(int fd, int seconds);
// Blocking connect without a limit of its own; 0 or -1 (errno kept).
int ConnectRetry(int fd, const sockaddr_in& address);
// Sleeps the whole interval even when signals arrive.
void SleepSeconds(unsigned seconds);
