#pragma once
// Small pieces for threads of the platform: an eventfd that one thread
// writes to wake another, and a scope that blocks every signal so that
// threads started inside it inherit the mask.
#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

class WakeDescriptor {
 public:
  WakeDescriptor() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;
  // -1 when no eventfd could be made.
  int fd() const { return fd_; }
  // Makes the descriptor readable until Drain.
  void Wake() const {
    const std::uint64_t one = 1;
    if (fd_ >= 0) {
      const ssize_t written = ::write(fd_, &one, sizeof one);
      (void)written;  // a counter at its maximum is readable anyway
    }
  }
  void Drain() const {
    std::uint64_t count = 0;
    if (fd_ >= 0) {
      const ssize_t got = ::read(fd_, &count, sizeof count);
      (void)got;  // nothing to drain is fine
    }
  }

 private:
  int fd_;
};

class SignalsBlockedScope {
 public:
  SignalsBlockedScope() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlockedScope() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlockedScope(const SignalsBlockedScope&) = delete;
  SignalsBlockedScope& operator=(const SignalsBlockedScope&) = delete;

 private:
  sigset_t old_;
};
