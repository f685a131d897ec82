#pragma once
// The pace of requests to each server, kept across threads: a request to a
// server starts only after the one before it to that server went out and
// that one's pause has passed since. Servers are named by the caller's key;
// times are microseconds on the monotonic clock.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class ServerPace {
 public:
  // The monotonic clock, in microseconds.
  static long long NowUs();

  // When a request to the server may start now: holds the server (no other
  // request to it starts) until Sent and returns 0. Otherwise returns the
  // microseconds to wait before asking again (a short slice while another
  // request to it is being sent).
  [[nodiscard]] long long TryStart(const std::string& key);
  // The request that TryStart let start went out, or failed to: the server
  // is free again, and the next request to it starts no sooner than
  // pause_us from now.
  void Sent(const std::string& key, long long pause_us);
  // TryStart, waited for on this thread. False, with nothing held, once
  // cancelled() is true; it is asked at least every 50 milliseconds and at
  // every Sent and WakeAll.
  [[nodiscard]] bool WaitToStart(const std::string& key, const std::function<bool()>& cancelled);
  // No request to the server starts before until_us (a server that asked
  // for a wait).
  void HoldUntil(const std::string& key, long long until_us);
  // The server said it is busy: from now on the pause after each request
  // to it is at least floor_us, doubled at each call after the first (a
  // first call gives first_us), at most most_us. The floor reached.
  long long SlowDown(const std::string& key, long long first_us, long long most_us);
  // Wakes every WaitToStart to ask its cancelled() again.
  void WakeAll();

 private:
  struct Server {
    bool starting = false;  // a request to it started and is not yet sent
    long long next_us = 0;  // no request to it starts before this time
    long long floor_us = 0;  // the least pause after a request to it
  };
  long long TryStartLocked(const std::string& key, long long now_us);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Server> servers_;
};
