#include "crawlmere/platform/fetch_ahead.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

#include "crawlmere/platform/posix_io.h"

namespace {

constexpr std::size_t kChunkBytes = 32768;

// An eventfd that one side writes to wake the other; owned, closed once.
class WakeFd {
 public:
  WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int fd() const { return fd_; }
  void Wake() const {
    const std::uint64_t one = 1;
    if (fd_ >= 0) {
      ssize_t written = ::write(fd_, &one, sizeof one);
      (void)written;  // a counter at its maximum is readable anyway
    }
  }
  void Drain() const {
    std::uint64_t count = 0;
    if (fd_ >= 0) {
      ssize_t got = ::read(fd_, &count, sizeof count);
      (void)got;  // nothing to drain is fine
    }
  }

 private:
  int fd_;
};

// Blocks every signal in the calling thread for as long as it lives, so that
// threads started meanwhile inherit the mask; restores the old one.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

// The job, where its worker has got, and the bytes of the answer not yet
// handed on. Guarded by its own lock; the pool's lock, when both are held,
// is taken first.
struct FetchAheadPool::Entry {
  enum State : int { kQueued = 0, kConnecting = 1, kSent = 2, kFailed = 3 };

  explicit Entry(FetchJob j) : job(std::move(j)) {}
  bool Matches(const ConnectTarget& target, const std::string& request) const {
    return job.request == request && job.target.SameAs(target);
  }
  // Under the entry's lock: ends the job; the worker leaves its waits.
  void CancelLocked() {
    cancelled = true;
    if (worker_cancel_fd >= 0) {
      const std::uint64_t one = 1;
      ssize_t written = ::write(worker_cancel_fd, &one, sizeof one);
      (void)written;
    }
    room.notify_all();
    if (reader_waiting) ready.Wake();
  }
  // Under the entry's lock: whether a change must wake the reader.
  bool WakeWantedLocked() const { return reader_waiting; }

  const FetchJob job;
  std::mutex mutex;
  std::condition_variable room;  // the worker waits here for buffer room
  WakeFd ready;                  // woken at every change the reader waits for
  State state = kQueued;
  std::string buffer;
  std::size_t offset = 0;  // bytes of buffer already handed on
  bool ended = false;      // the answer's end came
  bool failed = false;     // a read failed, or the job was cancelled
  int read_error = 0;      // errno of the read that failed; 0 when none did
  bool timed_out = false;  // the server stayed silent past the limit
  bool cancelled = false;
  // The reader waits on ready: only then is a change worth a wake, which
  // spares a system call for every chunk that comes while it is busy.
  bool reader_waiting = false;
  int worker_cancel_fd = -1;  // the cancel descriptor of the worker on it
  // Under the pool's lock: the job counts against its server's limit.
  bool counted = false;
};

struct FetchAheadPool::Worker {
  WakeFd cancel;
  std::shared_ptr<Entry> current;  // under the pool's lock
  std::thread thread;
};

namespace {

// An answer read ahead, handed over as a connection whose bytes come from
// the worker that reads it.
class AnswerConnection : public Connection {
 public:
  AnswerConnection(std::shared_ptr<FetchAheadPool::Entry> entry, WaitHooks hooks)
      : entry_(std::move(entry)), hooks_(hooks) {}
  ~AnswerConnection() override { Close(); }
  AnswerConnection(const AnswerConnection&) = delete;
  AnswerConnection& operator=(const AnswerConnection&) = delete;

  // The request went out with the job: nothing more is sent.
  ssize_t Send(const void*, std::size_t) override { return -1; }

  // Runs the hooks' before_wait first, ready or not, as a socket's wait
  // does: what the display holds back goes out, a pending signal is acted on.
  int WaitReadable(int seconds) override {
    if (entry_ == nullptr) return -1;
    BeforeWait();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(entry_->mutex);
        entry_->reader_waiting = false;
        if (entry_->offset < entry_->buffer.size() || entry_->ended || entry_->failed || entry_->cancelled) return 1;
        if (entry_->timed_out) return 0;
        entry_->reader_waiting = true;
      }
      // A wake that brought nothing (its bytes were read already) waits
      // again; the limit counts from the last bytes, as on a socket.
      const int rc = ::WaitReadable(entry_->ready.fd(), seconds, hooks_);
      if (rc <= 0) {
        StopWaiting();
        return rc;
      }
      entry_->ready.Drain();
    }
  }

  ssize_t Read(void* buffer, std::size_t size) override {
    if (entry_ == nullptr) return -1;
    BeforeWait();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(entry_->mutex);
        const std::size_t held = entry_->buffer.size() - entry_->offset;
        if (held > 0) {
          const std::size_t n = std::min(size, held);
          std::memcpy(buffer, entry_->buffer.data() + entry_->offset, n);
          entry_->offset += n;
          if (entry_->offset == entry_->buffer.size()) {
            entry_->buffer.clear();
            entry_->offset = 0;
          }
          entry_->room.notify_all();
          entry_->reader_waiting = false;
          return static_cast<ssize_t>(n);
        }
        entry_->reader_waiting = false;
        if (entry_->failed || entry_->timed_out || entry_->cancelled) {
          // The worker's reason, as a read on the socket itself gives it.
          errno = entry_->read_error != 0 ? entry_->read_error
                  : entry_->timed_out    ? ETIMEDOUT
                  : entry_->cancelled    ? ECANCELED
                                         : EIO;
          return -1;
        }
        if (entry_->ended) return 0;
        entry_->reader_waiting = true;
      }
      if (::WaitReadable(entry_->ready.fd(), -1, hooks_) < 0) {
        StopWaiting();
        return -1;
      }
      entry_->ready.Drain();
    }
  }

  void Close() override {
    if (entry_ == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(entry_->mutex);
      entry_->CancelLocked();
    }
    entry_.reset();
  }

 private:
  void BeforeWait() const {
    hooks_.BeforeWait();
  }
  void StopWaiting() {
    std::lock_guard<std::mutex> lock(entry_->mutex);
    entry_->reader_waiting = false;
  }

  std::shared_ptr<FetchAheadPool::Entry> entry_;
  WaitHooks hooks_;
};

}  // namespace

FetchAheadPool::FetchAheadPool(int workers, WorkerTransportFactory make_transport, std::size_t buffer_limit,
                               ServerPace* pace, int ahead_per_server)
    : make_transport_(std::move(make_transport)),
      buffer_limit_(std::max<std::size_t>(buffer_limit, kChunkBytes)),
      pace_(pace),
      ahead_per_server_(ahead_per_server) {
  AllSignalsBlocked blocked;  // inherited by every worker
  for (int i = 0; i < std::max(workers, 1); ++i) {
    auto worker = std::make_unique<Worker>();
    if (worker->cancel.fd() < 0) break;
    Worker* raw = worker.get();
    try {
      worker->thread = std::thread([this, raw] { RunWorker(raw); });
    } catch (const std::system_error&) {
      break;  // fewer workers, or none: the jobs are refused
    }
    workers_.push_back(std::move(worker));
  }
  running_ = !workers_.empty();
}

FetchAheadPool::~FetchAheadPool() { Stop(); }

bool FetchAheadPool::Submit(FetchJob job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || !running_) return false;
  for (const auto& entry : entries_) {
    if (entry->Matches(job.target, job.request)) return true;
  }
  auto entry = std::make_shared<Entry>(std::move(job));
  if (entry->ready.fd() < 0) return false;
  entries_.push_back(entry);
  queued_.push_back(entry);
  work_ready_.notify_one();
  return true;
}

void FetchAheadPool::CancelLocked(const std::shared_ptr<Entry>& entry) {
  auto queued = std::find(queued_.begin(), queued_.end(), entry);
  if (queued != queued_.end()) queued_.erase(queued);
  std::lock_guard<std::mutex> lock(entry->mutex);
  entry->CancelLocked();
}

std::deque<std::shared_ptr<FetchAheadPool::Entry>>::iterator FetchAheadPool::StartableLocked() {
  if (pace_ == nullptr || ahead_per_server_ <= 0) return queued_.begin();
  return std::find_if(queued_.begin(), queued_.end(), [&](const std::shared_ptr<Entry>& entry) {
    if (entry->job.pace_key.empty()) return true;
    const auto found = started_per_server_.find(entry->job.pace_key);
    return found == started_per_server_.end() || found->second < ahead_per_server_;
  });
}

void FetchAheadPool::UncountLocked(Entry* entry) {
  if (!entry->counted) return;
  entry->counted = false;
  auto found = started_per_server_.find(entry->job.pace_key);
  if (found != started_per_server_.end() && --found->second <= 0) started_per_server_.erase(found);
  // A job held back by the limit may start now.
  work_ready_.notify_all();
}

void FetchAheadPool::Retain(const std::vector<FetchJob>& keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Entry>> kept;
  for (const auto& entry : entries_) {
    const bool wanted = std::any_of(keep.begin(), keep.end(), [&](const FetchJob& job) {
      return entry->Matches(job.target, job.request);
    });
    if (wanted) {
      kept.push_back(entry);
    } else {
      CancelLocked(entry);
    }
  }
  entries_.swap(kept);
}

std::unique_ptr<Connection> FetchAheadPool::Take(const ConnectTarget& target, const std::string& request,
                                                 const WaitHooks& hooks) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const std::shared_ptr<Entry>& e) { return e->Matches(target, request); });
    if (found == entries_.end()) return nullptr;
    entry = *found;
    entries_.erase(found);
    std::lock_guard<std::mutex> entry_lock(entry->mutex);
    if (entry->state == Entry::kQueued) {
      // Not started: the asker sends it itself rather than wait for a worker.
      auto queued = std::find(queued_.begin(), queued_.end(), entry);
      if (queued != queued_.end()) queued_.erase(queued);
      entry->CancelLocked();
      return nullptr;
    }
  }
  // In place of the connect, whose wait runs before_wait first.
  hooks.BeforeWait();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(entry->mutex);
      entry->reader_waiting = false;
      if (entry->state == Entry::kFailed || entry->cancelled) {
        entry->CancelLocked();
        return nullptr;
      }
      if (entry->state == Entry::kSent) break;
      entry->reader_waiting = true;
    }
    if (::WaitReadable(entry->ready.fd(), -1, hooks) < 0) {
      std::lock_guard<std::mutex> lock(entry->mutex);
      entry->CancelLocked();
      return nullptr;
    }
    entry->ready.Drain();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++handed_over_;
  // From here the answer is the crawl's current one, no longer one ahead.
  UncountLocked(entry.get());
  return std::make_unique<AnswerConnection>(std::move(entry), hooks);
}

void FetchAheadPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (const auto& entry : entries_) CancelLocked(entry);
    entries_.clear();
    queued_.clear();
    for (const auto& worker : workers_) {
      if (worker->current != nullptr) {
        std::lock_guard<std::mutex> entry_lock(worker->current->mutex);
        worker->current->CancelLocked();
      }
    }
    work_ready_.notify_all();
  }
  if (pace_ != nullptr) pace_->WakeAll();
  for (const auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

long FetchAheadPool::started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

long FetchAheadPool::handed_over() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handed_over_;
}

long FetchAheadPool::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<long>(queued_.size());
}

long FetchAheadPool::stalls() const { return stalls_.load(); }

std::vector<FetchJob> FetchAheadPool::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FetchJob> jobs;
  jobs.reserve(entries_.size());
  for (const auto& entry : entries_) jobs.push_back(entry->job);
  return jobs;
}

namespace {

// Runs one job on an open connection: sends the request, then reads the
// answer into the entry until its end, a failure, the silence limit or a
// cancel. Waits for room when the reader is behind.
void ExchangeOnConnection(Connection* connection, FetchAheadPool::Entry* entry, std::size_t buffer_limit,
                          std::atomic<long>* stalls, ServerPace* pace) {
  const std::string& request = entry->job.request;
  const bool sent = connection->Send(request.data(), request.size()) == static_cast<ssize_t>(request.size());
  if (pace != nullptr) pace->Sent(entry->job.pace_key, entry->job.pause_us);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(entry->mutex);
    entry->state = sent ? FetchAheadPool::Entry::kSent : FetchAheadPool::Entry::kFailed;
    wake = entry->WakeWantedLocked();
  }
  if (wake) entry->ready.Wake();
  if (!sent) return;
  const int silence = entry->job.target.silence_seconds > 0 ? entry->job.target.silence_seconds : -1;
  auto chunk = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  for (;;) {
    const int ready = connection->WaitReadable(silence);
    const ssize_t n = ready == 1 ? connection->Read(chunk.get(), kChunkBytes) : -1;
    const int read_error = errno;
    std::unique_lock<std::mutex> lock(entry->mutex);
    if (ready == 0) {
      entry->timed_out = true;
    } else if (n < 0) {
      entry->failed = true;
      if (!entry->cancelled) entry->read_error = read_error;
    } else if (n == 0) {
      entry->ended = true;
    } else {
      const auto has_room = [&] { return entry->cancelled || entry->buffer.size() - entry->offset < buffer_limit; };
      if (!has_room()) {
        ++*stalls;
        entry->room.wait(lock, has_room);
      }
      if (entry->cancelled) entry->failed = true;
      if (!entry->cancelled) entry->buffer.append(chunk.get(), static_cast<std::size_t>(n));
    }
    const bool over = entry->ended || entry->failed || entry->timed_out;
    const bool wake_reader = entry->WakeWantedLocked();
    lock.unlock();
    if (wake_reader) entry->ready.Wake();
    if (over) return;
  }
}

}  // namespace

void FetchAheadPool::RunWorker(Worker* worker) {
  std::unique_ptr<Transport> transports[2];
  const WaitHooks hooks{nullptr, nullptr, worker->cancel.fd()};
  for (;;) {
    std::shared_ptr<Entry> entry;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || StartableLocked() != queued_.end(); });
      if (stopping_) return;
      const auto startable = StartableLocked();
      entry = *startable;
      queued_.erase(startable);
      worker->current = entry;
      ++started_;
      if (pace_ != nullptr && !entry->job.pace_key.empty()) {
        entry->counted = true;
        ++started_per_server_[entry->job.pace_key];
      }
      std::lock_guard<std::mutex> entry_lock(entry->mutex);
      worker->cancel.Drain();
      entry->state = Entry::kConnecting;
      entry->worker_cancel_fd = worker->cancel.fd();
    }
    // A paced job waits for its server's turn; a cancel ends the wait
    // before anything was sent.
    ServerPace* pace = pace_ != nullptr && !entry->job.pace_key.empty() ? pace_ : nullptr;
    const bool turn = pace == nullptr || pace->WaitToStart(entry->job.pace_key, [&] {
                        std::lock_guard<std::mutex> entry_lock(entry->mutex);
                        return entry->cancelled;
                      });
    const bool tls = entry->job.target.tls;
    if (turn && transports[tls] == nullptr && make_transport_) transports[tls] = make_transport_(tls, hooks);
    ConnectResult connected;
    connected.error = kConnectFailed;
    if (turn && transports[tls] != nullptr) connected = transports[tls]->Connect(entry->job.target.AsConnectRequest());
    if (connected.error == kConnectOk && connected.connection != nullptr) {
      ExchangeOnConnection(connected.connection.get(), entry.get(), buffer_limit_, &stalls_, pace);
      connected.connection->Close();
    } else {
      // A connect that failed may still have reached the server.
      if (turn && pace != nullptr) pace->Sent(entry->job.pace_key, entry->job.pause_us);
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(entry->mutex);
        entry->state = Entry::kFailed;
        wake = entry->WakeWantedLocked();
      }
      if (wake) entry->ready.Wake();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    worker->current.reset();
    UncountLocked(entry.get());
    std::lock_guard<std::mutex> entry_lock(entry->mutex);
    entry->worker_cancel_fd = -1;
  }
}
