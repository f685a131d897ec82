/*
 * Keeps a Server record per key in a map guarded by one mutex, with a condition variable notified
 * when a server's times change. TryStart and WaitToStart both grant a start through
 * TryStartLocked. The holder must then call Sent, which clears starting and sets the next start
 * time. HoldUntil and SlowDown only push that time later or raise the floor.
 */
#include "crawlmere/platform/server_pace.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace {

// How long a waiter sleeps at most before it asks again whether it is
// cancelled, and how soon a request waiting for another to be sent asks
// again.
constexpr long long kSliceUs = 50000;
constexpr long long kSendingSliceUs = 5000;

}  // namespace

long long ServerPace::NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

long long ServerPace::TryStartLocked(const std::string& key, long long now_us) {
  // operator[] creates a default record for an unseen key, so its first request may start at once.
  Server& server = servers_[key];
  if (server.starting) return kSendingSliceUs;
  if (now_us < server.next_us) return server.next_us - now_us;
  server.starting = true;
  return 0;
}

long long ServerPace::TryStart(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return TryStartLocked(key, NowUs());
}

void ServerPace::Sent(const std::string& key, long long pause_us) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Server& server = servers_[key];
    server.starting = false;
    // With a pause of 100000, a floor of 300000 and a now of 1000000, next_us becomes 1300000. The
    // outer max keeps a later HoldUntil.
    server.next_us = std::max(server.next_us, NowUs() + std::max(pause_us, server.floor_us));
  }
  changed_.notify_all();
}

bool ServerPace::WaitToStart(const std::string& key, const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (cancelled && cancelled()) return false;
    const long long left = TryStartLocked(key, NowUs());
    if (left == 0) return true;
    // Sleeps at most 50 ms so that cancelled() is asked again.
    const long long slice = std::min(left, kSliceUs);
    changed_.wait_for(lock, std::chrono::microseconds(slice));
  }
}

void ServerPace::HoldUntil(const std::string& key, long long until_us) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Server& server = servers_[key];
    server.next_us = std::max(server.next_us, until_us);
  }
  changed_.notify_all();
}

long long ServerPace::SlowDown(const std::string& key, long long first_us, long long most_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  Server& server = servers_[key];
  // With first_us 1000 and most_us 5000, successive calls give 1000, 2000, 4000, 5000.
  server.floor_us = server.floor_us == 0 ? first_us : std::min(server.floor_us * 2, most_us);
  return server.floor_us;
}

void ServerPace::WakeAll() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}
