#pragma once
// Requests sent ahead: worker threads that each connect, send a request
// given to them and read its answer into a bounded buffer, and the hand-over
// of such an answer as a Connection to the one thread that asked for it.
//
// Workers have their own transports and touch nothing but their jobs; the
// table of jobs is the only thing they share with the asking thread, behind
// one lock. Every wait of a worker can be cancelled; all signals are blocked
// in the workers, so that signals keep reaching the asking thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "crawlmere/platform/connection.h"
#include "crawlmere/platform/server_pace.h"

// One request to send ahead.
struct FetchJob {
  ConnectTarget target;
  std::string request;  // the exact bytes to send
  // The asker's own name for the job, given back by Pending; not part of
  // what makes two jobs identical.
  std::string label;
  // The server the job is paced by (a ServerPace key); empty when it is
  // not paced and not counted against the server's limit.
  std::string pace_key;
  // The pause after the job's request before the next to its server.
  long long pause_us = 0;
};

// Makes a worker's own transport for plain or encrypted connections; hooks
// carry the worker's cancel descriptor and must be used for every wait.
// Null when none can be made (the jobs that need it fail).
using WorkerTransportFactory = std::function<std::unique_ptr<Transport>(bool tls, const WaitHooks& hooks)>;

class FetchAheadPool {
 public:
  // Starts workers threads (at least 1). buffer_limit bounds the bytes of an
  // answer held while nobody reads them: the worker waits for room.
  // With pace (borrowed; it must outlive the pool), a job with a pace_key
  // starts its request only when pace lets it, and at most
  // ahead_per_server such jobs of one server are started and not yet taken
  // or ended (0: no limit); a job over the limit waits while later jobs of
  // other servers go first.
  FetchAheadPool(int workers, WorkerTransportFactory make_transport, std::size_t buffer_limit,
                 ServerPace* pace = nullptr, int ahead_per_server = 0);
  // Stops and joins every worker.
  ~FetchAheadPool();
  FetchAheadPool(const FetchAheadPool&) = delete;
  FetchAheadPool& operator=(const FetchAheadPool&) = delete;

  // Queues the job for the next free worker; a job identical to one queued
  // or under way is not queued twice. False once stopped or when the
  // threads could not be started.
  bool Submit(FetchJob job);
  // Drops every job that is not identical to one of keep: queued ones are
  // removed, those under way are cancelled and their connections closed.
  void Retain(const std::vector<FetchJob>& keep);
  // The answer to the job identical to (target, request), taken out of the
  // table. A job still queued is removed and none is given; one under way is
  // waited for (through hooks) until its request is sent. Null when there is
  // none, or its connect, handshake or send failed. The connection gives the
  // answer's bytes as the worker reads them; its waits and reads run hooks
  // as a socket's do (before_wait first, after_interrupt on a signal) and
  // keep the silence limit they are given; a read that failed in the
  // worker fails here too, after the bytes before it, with the worker's
  // errno; closing it cancels the worker's job.
  std::unique_ptr<Connection> Take(const ConnectTarget& target, const std::string& request, const WaitHooks& hooks);
  // Cancels every job, closes their connections and joins the workers; safe
  // to repeat. Answers already handed over end with a failed read.
  void Stop();

  // The jobs queued or under way and not yet taken, in the order they
  // were submitted.
  std::vector<FetchJob> Pending() const;

  // Jobs a worker started, and answers handed over; for tests and benches.
  long started() const;
  long handed_over() const;
  // Jobs submitted that no worker has started yet, and the times a worker
  // stopped reading because the answer's buffer was full; for tests.
  long waiting() const;
  long stalls() const;

  struct Entry;   // one job and its answer; internal
  struct Worker;  // one thread and its cancel descriptor; internal

 private:
  void RunWorker(Worker* worker);
  void CancelLocked(const std::shared_ptr<Entry>& entry);
  // Under the pool's lock: the first queued job a worker may start.
  std::deque<std::shared_ptr<Entry>>::iterator StartableLocked();
  // Under the pool's lock: the entry's job no longer counts against its
  // server's limit.
  void UncountLocked(Entry* entry);

  WorkerTransportFactory make_transport_;
  std::size_t buffer_limit_;
  ServerPace* pace_;
  int ahead_per_server_;
  std::map<std::string, int> started_per_server_;  // counted jobs by pace_key
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::shared_ptr<Entry>> queued_;
  std::vector<std::shared_ptr<Entry>> entries_;  // queued and under way, not yet taken
  std::vector<std::unique_ptr<Worker>> workers_;
  bool stopping_ = false;
  bool running_ = false;
  long started_ = 0;
  long handed_over_ = 0;
  std::atomic<long> stalls_{0};
};
