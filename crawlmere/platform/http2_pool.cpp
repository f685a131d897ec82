/*
 * Sends HTTP/2 requests ahead of need and hands their answers to one asking thread. Each server
 * target gets a Link whose own thread opens one connection through the transport, drives an
 * Http2Session over it and appends the server's bytes to Entry buffers. The asker submits, retains
 * and takes jobs and reads answers through Http2Answer. One mutex, kept in Reader, guards every
 * Entry, the links' queues and the counters; answers share the Reader so they stay usable after
 * the pool is gone. A job goes from its link's waiting deque to the open map when its stream is
 * submitted, then to kOver when the stream ends; Take returns once the job has left kWaiting.
 */
#include "crawlmere/platform/http2_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <poll.h>
#include <system_error>
#include <thread>

#include "crawlmere/platform/posix_io.h"
#include "crawlmere/platform/thread_wake.h"

namespace {

// Bytes read from the connection per Read, then passed whole to the session.
constexpr std::size_t kReadBytes = 65536;
// Bytes read by the asker before the connection's thread is woken to credit
// them (it is woken at once when the answer's buffer runs empty).
constexpr std::size_t kCreditStep = 32768;
// An idle connection is closed, and an idle server's thread ends, after this
// long without a request (a later request opens them again).
constexpr int kIdleMilliseconds = 30000;

// Raw address bytes, then the server name, so the same address under another name gets its own key
// in refusing_ and on its Link.
std::string TargetKey(const ConnectTarget& target) {
  std::string key(reinterpret_cast<const char*>(&target.address), target.address_length);
  key += '|';
  key += target.server_name;
  return key;
}

}  // namespace

// Only the ends that fail a read are given here; a lost connection, a cancel and anything
// unmatched come out as ECONNRESET (OnClose marks a complete stream as ended and never asks for an
// errno).
int Http2ReadError(Http2End end) {
  switch (end) {
    case kHttp2Reset:
      return ECONNABORTED;
    case kHttp2BadAnswer:
      return EILSEQ;
    case kHttp2HeadTooLarge:
      return E2BIG;
    case kHttp2Refused:
      return ECONNREFUSED;
    case kHttp2ConnectionLost:
    case kHttp2Cancelled:
    case kHttp2Complete:
      break;
  }
  return ECONNRESET;
}

// One job and its answer. Every field is guarded by the pool's lock.
struct Http2Pool::Entry {
  // kWaiting while the job sits in its link's waiting deque, kOpen while its stream is in the
  // link's open map, kOver once the stream or connection ended; Take waits only while kWaiting.
  enum State : int { kWaiting = 0, kOpen = 1, kOver = 2 };

  explicit Entry(FetchJob j) : job(std::move(j)) {}
  bool Matches(const ConnectTarget& target, const std::string& request) const {
    return job.request == request && job.target.SameAs(target);
  }

  const FetchJob job;
  // Stop clears it after joining the threads, so later Retain, Take and Close calls stop reaching
  // into the link.
  Link* link = nullptr;  // null once the pool stopped
  std::shared_ptr<WakeDescriptor> link_wake;  // the link's wake, for the reader
  State state = kWaiting;
  std::int32_t stream = 0;
  bool taken = false;
  // Cleared whenever the job is queued again for a new stream, so that stream is told too.
  bool reading_told = false;  // the session knows it is being read
  bool cancelled = false;
  bool cancel_told = false;
  bool preempted = false;  // reset to make room for the answer being taken; asked again
  bool no_connection = false;  // no h2 connection could carry it
  int retries = 0;
  std::string buffer;
  std::size_t offset = 0;
  std::size_t head_left = 0;  // bytes of the head not yet read (not credited)
  std::size_t consumed = 0;   // body bytes read and not yet credited
  bool any_bytes = false;
  bool ended = false;
  int error = 0;  // errno for the reader once failed
};

struct Http2Pool::Link {
  ConnectTarget target;
  std::string key;
  std::shared_ptr<WakeDescriptor> wake = std::make_shared<WakeDescriptor>();  // new work, cancels, credits
  WakeDescriptor stop;  // ends every wait of the thread
  std::deque<std::shared_ptr<Entry>> waiting;
  std::map<std::int32_t, std::shared_ptr<Entry>> open;
  std::thread thread;
  // LinkForLocked skips finished links and makes a new one; they stay in links_ so Stop can join
  // them.
  bool finished = false;  // the thread ended (the server refused h2)
};

// The pool's lock and the asker's wake, shared with the answers handed
// over so that they stay sound if the pool goes first.
struct Http2Pool::Reader {
  std::mutex mutex;
  WakeDescriptor ready;
  // WakeReaderLocked writes to ready only while this is true. The reader sets it under the lock
  // just before it polls; a wake that comes between the unlock and the poll stays pending on the
  // descriptor, so it is not lost.
  bool waiting = false;  // under the pool's lock: a change must wake it
};

namespace {

// An answer handed over: its bytes come from the connection's thread.
class Http2Answer : public Connection {
 public:
  // The mutex pointer is taken from the shared Reader, so the lock stays alive even when the pool
  // is destroyed first.
  Http2Answer(std::shared_ptr<Http2Pool::Entry> entry, std::shared_ptr<Http2Pool::Reader> reader, WaitHooks hooks)
      : entry_(std::move(entry)), mutex_(&reader->mutex), reader_(std::move(reader)), hooks_(hooks) {}
  ~Http2Answer() override { Close(); }
  Http2Answer(const Http2Answer&) = delete;
  Http2Answer& operator=(const Http2Answer&) = delete;

  // The link thread already sent the request, so nothing can be written here.
  ssize_t Send(const void*, std::size_t) override { return -1; }

  // Returns 1 when bytes are held or the stream has ended or failed, so the next Read returns
  // without blocking; a timeout or a failed wait (rc <= 0) is passed back as it is.
  int WaitReadable(int seconds) override {
    if (entry_ == nullptr) return -1;
    hooks_.BeforeWait();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(*mutex_);
        reader_->waiting = false;
        if (entry_->offset < entry_->buffer.size() || entry_->ended || entry_->error != 0) return 1;
        reader_->waiting = true;
      }
      // The limit counts from the last bytes, as on a socket.
      const int rc = ::WaitReadable(reader_->ready.fd(), seconds, hooks_);
      if (rc <= 0) {
        std::lock_guard<std::mutex> lock(*mutex_);
        reader_->waiting = false;
        return rc;
      }
      // ready is shared by every answer and by Take, so a wake may be for another entry; the loop
      // looks at the buffer again.
      reader_->ready.Drain();
    }
  }

  // An error is checked only once the buffer is empty, so every byte that came before a failure is
  // returned first, and only then does the read fail with the stream's errno.
  ssize_t Read(void* buffer, std::size_t size) override {
    if (entry_ == nullptr) return -1;
    hooks_.BeforeWait();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(*mutex_);
        reader_->waiting = false;
        Http2Pool::Entry& e = *entry_;
        const std::size_t held = e.buffer.size() - e.offset;
        if (held > 0) {
          const std::size_t n = std::min(size, held);
          std::memcpy(buffer, e.buffer.data() + e.offset, n);
          e.offset += n;
          // Only body bytes are credited to the stream's window. Example: head_left 200 and a
          // 300-byte read give head 200 and consumed += 100.
          const std::size_t head = std::min(n, e.head_left);
          e.head_left -= head;
          e.consumed += n - head;
          // Once the buffer is read out it is emptied, so it does not keep growing for the whole
          // answer.
          if (e.offset == e.buffer.size()) {
            e.buffer.clear();
            e.offset = 0;
          }
          // Wakes the link thread to pass consumed to session->Consume: after every kCreditStep
          // bytes, or as soon as the buffer runs empty so the server is not held up.
          if (e.link_wake != nullptr && e.consumed > 0 && (e.consumed >= kCreditStep || e.buffer.empty())) {
            e.link_wake->Wake();
          }
          return static_cast<ssize_t>(n);
        }
        if (e.error != 0) {
          errno = e.error;
          return -1;
        }
        if (e.ended) return 0;
        reader_->waiting = true;
      }
      if (::WaitReadable(reader_->ready.fd(), -1, hooks_) < 0) {
        std::lock_guard<std::mutex> lock(*mutex_);
        reader_->waiting = false;
        return -1;
      }
      reader_->ready.Drain();
    }
  }

  // Also runs from the destructor; entry_.reset makes a second call do nothing and makes later
  // reads and waits return -1.
  void Close() override {
    if (entry_ == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      // An answer that has not ended is marked cancelled and the link thread is woken, and that
      // thread resets the stream. An answer that has ended or failed is only freed.
      if (!entry_->ended && entry_->error == 0) {
        entry_->cancelled = true;
        if (entry_->link_wake != nullptr) entry_->link_wake->Wake();
      }
      entry_->buffer.clear();
      entry_->buffer.shrink_to_fit();
    }
    entry_.reset();
  }

 private:
  std::shared_ptr<Http2Pool::Entry> entry_;
  std::mutex* mutex_;  // the reader's own
  std::shared_ptr<Http2Pool::Reader> reader_;
  WaitHooks hooks_;
};

}  // namespace


Http2Pool::Http2Pool(Http2PoolOptions options, Http2TransportFactory make_transport)
    : options_(std::move(options)), make_transport_(std::move(make_transport)), reader_(std::make_shared<Reader>()) {
  // Keeps the per-connection stream count between 1 and 256, e.g. 0 becomes 1 and 1000 becomes
  // 256.
  options_.streams = std::clamp(options_.streams, 1, 256);
}

Http2Pool::~Http2Pool() { Stop(); }

void Http2Pool::WakeReaderLocked() {
  if (reader_->waiting) reader_->ready.Wake();
}

// Gives the live link for the target, or makes one with its thread started. Null when a wake
// descriptor could not be made or the thread could not be started.
Http2Pool::Link* Http2Pool::LinkForLocked(const ConnectTarget& target) {
  for (const auto& link : links_) {
    if (!link->finished && link->target.SameAs(target)) return link.get();
  }
  auto link = std::make_unique<Link>();
  if (link->wake->fd() < 0 || link->stop.fd() < 0) return nullptr;
  link->target = target;
  link->key = TargetKey(target);
  Link* raw = link.get();
  try {
    SignalsBlockedScope blocked;  // inherited by the thread
    // The thread gets the raw Link pointer; links_ owns the Link until the pool is destroyed,
    // after Stop has joined the thread.
    link->thread = std::thread([this, raw] { RunLink(raw); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  links_.push_back(std::move(link));
  return raw;
}

bool Http2Pool::Submit(FetchJob job) {
  std::lock_guard<std::mutex> lock(reader_->mutex);
  // Refused on stop, on a bad ready descriptor, or for a server already found to refuse h2, so the
  // caller falls back to HTTP/1.x.
  if (stopping_ || reader_->ready.fd() < 0 || refusing_.count(TargetKey(job.target)) != 0) return false;
  for (const auto& entry : entries_) {
    // A duplicate counts as a success, and the job already held stays as it was.
    if (entry->Matches(job.target, job.request)) return true;
  }
  Link* link = LinkForLocked(job.target);
  if (link == nullptr) return false;
  auto entry = std::make_shared<Entry>(std::move(job));
  entry->link = link;
  entry->link_wake = link->wake;
  entries_.push_back(entry);
  link->waiting.push_back(entry);
  link->wake->Wake();
  return true;
}

// Keeps the kept entries in their first order. Dropped ones are marked cancelled. Those still
// waiting are removed from their link's deque; open ones wake the thread, which resets their
// stream.
void Http2Pool::Retain(const std::vector<FetchJob>& keep) {
  std::lock_guard<std::mutex> lock(reader_->mutex);
  std::vector<std::shared_ptr<Entry>> kept;
  for (const auto& entry : entries_) {
    const bool wanted = std::any_of(keep.begin(), keep.end(), [&](const FetchJob& job) {
      return entry->Matches(job.target, job.request);
    });
    if (wanted) {
      kept.push_back(entry);
      continue;
    }
    entry->cancelled = true;
    if (entry->state == Entry::kWaiting && entry->link != nullptr) {
      auto& waiting = entry->link->waiting;
      waiting.erase(std::remove(waiting.begin(), waiting.end(), entry), waiting.end());
    } else if (entry->link != nullptr) {
      entry->link->wake->Wake();
    }
  }
  entries_.swap(kept);
}

// The entry leaves the table before the wait, so Retain, Pending and Holds no longer see it.
// Setting taken and waking the thread moves the job to the front of its link's queue and grows its
// stream's window.
std::unique_ptr<Connection> Http2Pool::Take(const ConnectTarget& target, const std::string& request,
                                            const WaitHooks& hooks) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(reader_->mutex);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const std::shared_ptr<Entry>& e) { return e->Matches(target, request); });
    if (found == entries_.end()) return nullptr;
    entry = *found;
    entries_.erase(found);
    entry->taken = true;
    if (entry->link != nullptr) entry->link->wake->Wake();
  }
  // In place of the connect, whose wait runs before_wait first.
  hooks.BeforeWait();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(reader_->mutex);
      reader_->waiting = false;
      // No h2 connection could carry the job, so null tells the asker to connect on its own.
      if (entry->no_connection) return nullptr;
      // A job that is kOver still gets an answer; its first read returns its bytes or its errno.
      if (entry->state != Entry::kWaiting) break;
      reader_->waiting = true;
    }
    // If the hooks' wait fails (e.g. cancelled), the job is dropped: removed from its queue if not
    // yet sent, otherwise reset by the link thread through the cancelled flag.
    if (::WaitReadable(reader_->ready.fd(), -1, hooks) < 0) {
      std::lock_guard<std::mutex> lock(reader_->mutex);
      reader_->waiting = false;
      entry->cancelled = true;
      if (entry->state == Entry::kWaiting && entry->link != nullptr) {
        auto& waiting = entry->link->waiting;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), entry), waiting.end());
      }
      return nullptr;
    }
    reader_->ready.Drain();
  }
  std::lock_guard<std::mutex> lock(reader_->mutex);
  ++handed_over_;
  return std::make_unique<Http2Answer>(std::move(entry), reader_, hooks);
}

// stopping_ is set and the stop descriptors are woken under the lock. The joins run outside it,
// because each thread needs the lock to see stopping_. Only the first call does anything.
void Http2Pool::Stop() {
  {
    std::lock_guard<std::mutex> lock(reader_->mutex);
    if (stopping_) return;
    stopping_ = true;
    for (const auto& link : links_) link->stop.Wake();
  }
  for (const auto& link : links_) {
    if (link->thread.joinable()) link->thread.join();
  }
  std::lock_guard<std::mutex> lock(reader_->mutex);
  for (const auto& link : links_) {
    // With ECANCELED no open stream is sent again; every one not already over fails, as do the
    // jobs still waiting, and taken answers are woken to see it.
    EndConnectionLocked(link.get(), ECANCELED);
    for (const auto& entry : link->waiting) {
      entry->state = Entry::kOver;
      if (entry->error == 0 && !entry->ended) entry->error = ECANCELED;
      entry->link = nullptr;
    }
    link->waiting.clear();
  }
  for (const auto& entry : entries_) entry->link = nullptr;
  entries_.clear();
  WakeReaderLocked();
}

bool Http2Pool::RefusesHttp2(const ConnectTarget& target) const {
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return refusing_.count(TargetKey(target)) != 0;
}

bool Http2Pool::Holds(const ConnectTarget& target, const std::string& request) const {
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const std::shared_ptr<Entry>& e) { return e->Matches(target, request); });
}

std::vector<FetchJob> Http2Pool::Pending() const {
  std::lock_guard<std::mutex> lock(reader_->mutex);
  std::vector<FetchJob> jobs;
  jobs.reserve(entries_.size());
  for (const auto& entry : entries_) jobs.push_back(entry->job);
  return jobs;
}

std::size_t Http2Pool::PendingCount() const {
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return entries_.size();
}

long Http2Pool::connections() const {
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return connections_;
}

long Http2Pool::streams_opened() const {
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return streams_opened_;
}

long Http2Pool::repeated() const {
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return repeated_;
}

long Http2Pool::handed_over() const {
  std::lock_guard<std::mutex> lock(reader_->mutex);
  return handed_over_;
}

// Fails every job not yet sent on this link. no_connection makes Take return null instead of an
// answer that fails. An errno already set is kept.
void Http2Pool::FailWaitingLocked(Link* link, bool no_connection) {
  for (const auto& entry : link->waiting) {
    entry->state = Entry::kOver;
    entry->no_connection = no_connection;
    if (entry->error == 0) entry->error = ECONNRESET;
  }
  link->waiting.clear();
  WakeReaderLocked();
}

// The connection is over: a stream with bytes of its answer fails with
// error, one without is sent once more (on the next connection), one sent
// again already fails too.
void Http2Pool::EndConnectionLocked(Link* link, int error) {
  // Example: a stream with no bytes and no retry, lost with ECONNRESET, goes back to waiting with
  // retries 1; if its next connection is lost too, it fails with ECONNRESET.
  std::vector<std::shared_ptr<Entry>> again;
  for (auto& [id, entry] : link->open) {
    (void)id;
    if (entry->cancelled || entry->ended || entry->error != 0) {
      entry->state = Entry::kOver;
      continue;
    }
    if (!entry->any_bytes && entry->retries == 0 && error != ECANCELED) {
      entry->retries = 1;
      entry->state = Entry::kWaiting;
      entry->stream = 0;
      entry->reading_told = false;
      ++repeated_;
      again.push_back(entry);
      continue;
    }
    entry->state = Entry::kOver;
    entry->error = error;
  }
  link->open.clear();
  // Streams to send again go in front of jobs never sent, in stream-id order.
  link->waiting.insert(link->waiting.begin(), again.begin(), again.end());
  WakeReaderLocked();
}

// Runs one link's thread until stop, until it is idle past kIdleMilliseconds, or until the server
// refuses h2. The connection is opened again whenever jobs are waiting.
void Http2Pool::RunLink(Link* link) {
  WaitHooks hooks;
  hooks.cancel_fd = link->stop.fd();
  // One transport per thread, with stop as its cancel descriptor, so a connect or handshake in
  // progress ends on Stop.
  std::unique_ptr<Transport> transport = make_transport_ ? make_transport_(hooks) : nullptr;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(reader_->mutex);
      if (stopping_) return;
      const bool work = std::any_of(link->waiting.begin(), link->waiting.end(),
                                    [](const std::shared_ptr<Entry>& e) { return !e->cancelled; });
      // Only cancelled jobs are left, so they are dropped and the thread sleeps until new work,
      // stop or the idle limit.
      if (!work) {
        link->waiting.clear();
        lock.unlock();
        pollfd p[2] = {{link->wake->fd(), POLLIN, 0}, {link->stop.fd(), POLLIN, 0}};
        const int rc = ::poll(p, 2, kIdleMilliseconds);
        if (rc > 0 && p[0].revents != 0) link->wake->Drain();
        // On a timeout with nothing queued since, the thread ends. A later Submit sees finished
        // and starts a new link.
        if (rc == 0) {
          std::lock_guard<std::mutex> idle(reader_->mutex);
          if (link->waiting.empty()) {
            link->finished = true;
            return;
          }
        }
        continue;
      }
    }
    ConnectResult connected;
    connected.error = kConnectFailed;
    if (transport != nullptr) connected = transport->Connect(link->target.AsConnectRequest());
    std::unique_lock<std::mutex> lock(reader_->mutex);
    if (stopping_) return;
    // Every job waiting fails with no_connection, and the loop then sleeps until new work comes.
    if (connected.error != kConnectOk || connected.connection == nullptr) {
      // The asker connects itself, and reports the failure as it always did.
      FailWaitingLocked(link, true);
      continue;
    }
    // The server picked another ALPN protocol, so it is marked and later Submits to it are
    // refused.
    if (connected.protocol != "h2") {
      refusing_.insert(link->key);
      link->finished = true;
      FailWaitingLocked(link, true);
      return;
    }
    ++connections_;
    lock.unlock();
    DriveConnection(link, connected.connection.get());
    connected.connection->Close();
  }
}

// Resets the newest stream whose answer waits its turn and has not come
// whole, so that it is asked again once there is room.
bool Http2Pool::PreemptOneLocked(Link* link, Http2Session* session) {
  // open is ordered by stream id, so the reverse walk finds the newest stream first.
  for (auto it = link->open.rbegin(); it != link->open.rend(); ++it) {
    Entry& e = *it->second;
    if (e.taken || e.ended || e.cancelled || e.preempted) continue;
    e.preempted = true;
    session->Cancel(it->first);
    return true;
  }
  return false;
}

// Runs one connection until it is over: streams for waiting jobs as slots
// allow, cancels, credits, and the server's bytes through the session.
void Http2Pool::DriveConnection(Link* link, Connection* connection) {
  class Events : public Http2Events {
   public:
    Events(Http2Pool* pool, Link* link) : pool_(pool), link_(link) {}
    // Head bytes also go into head_left, so Read does not credit them to the window.
    void OnHead(std::int32_t stream, std::string_view head) override {
      std::lock_guard<std::mutex> lock(pool_->reader_->mutex);
      Entry* e = Find(stream);
      if (e == nullptr || e->cancelled) return;
      e->buffer.append(head);
      e->head_left += head.size();
      e->any_bytes = true;
      if (e->taken) pool_->WakeReaderLocked();
    }
    void OnData(std::int32_t stream, const std::uint8_t* data, std::size_t size) override {
      std::lock_guard<std::mutex> lock(pool_->reader_->mutex);
      Entry* e = Find(stream);
      if (e == nullptr || e->cancelled) return;
      e->buffer.append(reinterpret_cast<const char*>(data), size);
      e->any_bytes = true;
      if (e->taken) pool_->WakeReaderLocked();
    }
    void OnClose(std::int32_t stream, Http2End end) override {
      std::lock_guard<std::mutex> lock(pool_->reader_->mutex);
      auto found = link_->open.find(stream);
      if (found == link_->open.end()) return;
      std::shared_ptr<Entry> e = found->second;
      link_->open.erase(found);
      // A preempted stream goes to the back of the queue with its bytes thrown away. It does not
      // use up its one retry.
      if (e->preempted && !e->cancelled) {
        // Reset to make room for the answer being taken: asked again later.
        e->preempted = false;
        e->cancel_told = false;
        e->state = Entry::kWaiting;
        e->stream = 0;
        e->buffer.clear();
        e->offset = 0;
        e->head_left = 0;
        e->consumed = 0;
        e->any_bytes = false;
        ++pool_->repeated_;
        link_->waiting.push_back(e);
        return;
      }
      // A first refusal before any byte goes to the front, as a stream lost with its connection
      // would.
      if (end == kHttp2Refused && !e->any_bytes && e->retries == 0 && !e->cancelled) {
        e->retries = 1;
        e->state = Entry::kWaiting;
        e->stream = 0;
        e->reading_told = false;
        ++pool_->repeated_;
        link_->waiting.push_front(e);
        return;
      }
      e->state = Entry::kOver;
      if (end == kHttp2Complete) {
        e->ended = true;
      } else if (e->error == 0) {
        e->error = Http2ReadError(end);
      }
      if (e->taken) pool_->WakeReaderLocked();
    }

   private:
    Entry* Find(std::int32_t stream) {
      auto found = link_->open.find(stream);
      return found == link_->open.end() ? nullptr : found->second.get();
    }
    Http2Pool* pool_;
    Link* link_;
  };

  Events events(this, link);
  // Without a session the waiting jobs fail as for a failed connect; RunLink then closes the
  // connection.
  std::unique_ptr<Http2Session> session = Http2Session::Create(options_.limits, &events);
  if (session == nullptr) {
    std::lock_guard<std::mutex> lock(reader_->mutex);
    FailWaitingLocked(link, true);
    return;
  }
  const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBytes);
  std::string out;
  int lost = ECONNRESET;
  for (;;) {
    bool preempted = false;
    {
      std::lock_guard<std::mutex> lock(reader_->mutex);
      if (stopping_) {
        lost = ECANCELED;
        break;
      }
      // Every cancel is told to the session once, and every taken stream is told once that it is
      // being read. Each batch of credited bytes is passed on and then zeroed.
      for (auto& [id, entry] : link->open) {
        if (entry->cancelled && !entry->cancel_told) {
          entry->cancel_told = true;
          session->Cancel(id);
        }
        if (entry->taken && !entry->reading_told) {
          entry->reading_told = true;
          session->Reading(id);
        }
        if (entry->consumed > 0) {
          session->Consume(id, entry->consumed);
          entry->consumed = 0;
        }
      }
      // One slot stays free for the answer being taken: answers held by
      // their windows while they wait can never keep it out.
      const std::size_t limit =
          std::min<std::size_t>(static_cast<std::size_t>(options_.streams), session->ServerStreamLimit());
      // The answer being taken goes first, wherever it waits.
      auto taken = std::find_if(link->waiting.begin(), link->waiting.end(),
                                [](const std::shared_ptr<Entry>& e) { return e->taken && !e->cancelled; });
      // The taken answer is moved to the front of the queue, so the slot kept free goes to it and
      // not to a job ahead of it.
      if (taken != link->waiting.end() && taken != link->waiting.begin() && !session->GoingAway()) {
        std::shared_ptr<Entry> e = *taken;
        link->waiting.erase(taken);
        link->waiting.push_front(std::move(e));
      }
      while (!link->waiting.empty() && !session->GoingAway()) {
        const std::shared_ptr<Entry> e = link->waiting.front();
        if (e->cancelled) {
          link->waiting.pop_front();
          continue;
        }
        const std::size_t untaken = static_cast<std::size_t>(std::count_if(
            link->open.begin(), link->open.end(), [](const auto& open) { return !open.second->taken; }));
        // Example: limit 10 with 9 untaken streams open gives 9+1 < 10, false, so no more untaken
        // jobs start, but a taken one can still have the tenth slot. With limit 1, only taken jobs
        // are ever sent.
        const bool room = e->taken ? link->open.size() < limit : untaken + 1 < limit && link->open.size() < limit;
        if (!room) {
          // The server took back streams it allowed: the answer being taken
          // gets the slot of the last answer still coming that waits its
          // turn; its reset goes out below, and the loop comes back at once.
          if (e->taken) preempted = PreemptOneLocked(link, session.get());
          break;
        }
        link->waiting.pop_front();
        const std::int32_t id = session->Submit(e->job.request);
        // A request the session would not take fails with EILSEQ; the loop goes on to the next
        // job.
        if (id < 0) {
          e->state = Entry::kOver;
          e->error = EILSEQ;
          if (e->taken) WakeReaderLocked();
          continue;
        }
        e->stream = id;
        e->state = Entry::kOpen;
        link->open[id] = e;
        ++streams_opened_;
        if (e->taken) {
          e->reading_told = true;
          session->Reading(id);
          WakeReaderLocked();
        }
      }
    }
    // The session's frames (new streams, resets, window updates) are sent before any wait; if the
    // send fails, the connection ends with ECONNRESET.
    session->TakeOutput(&out);
    if (!out.empty()) {
      const bool sent = connection->Send(out.data(), out.size()) == static_cast<ssize_t>(out.size());
      out.clear();
      if (!sent) break;
    }
    if (!session->Alive()) {
      lost = EILSEQ;
      break;
    }
    {
      std::lock_guard<std::mutex> lock(reader_->mutex);
      // After a GOAWAY, the connection ends once its last open stream is done; jobs still waiting
      // get a new connection from RunLink.
      if (session->GoingAway() && link->open.empty()) break;
    }
    // Skips the wait once so the loop runs again at once.
    if (preempted) continue;
    bool idle = false;
    {
      std::lock_guard<std::mutex> lock(reader_->mutex);
      idle = link->open.empty() && link->waiting.empty();
    }
    // Bytes the connection already holds (e.g. inside TLS) do not show on the descriptor, so they
    // are checked first.
    if (connection->WaitReadable(0) != 1) {
      pollfd p[3] = {{connection->Descriptor(), POLLIN, 0}, {link->wake->fd(), POLLIN, 0}, {link->stop.fd(), POLLIN, 0}};
      const int rc = ::poll(p, 3, idle ? kIdleMilliseconds : -1);
      if (rc == 0 && idle) break;  // nothing asked for a while: closed
      // EINTR goes back to the top of the loop; any other poll error ends the connection.
      if (rc < 0 && errno != EINTR) break;
      if (p[1].revents != 0) link->wake->Drain();
      if (rc <= 0 || p[0].revents == 0) continue;
    }
    const ssize_t n = connection->Read(chunk.get(), kReadBytes);
    // End of stream or a failed read ends the connection with ECONNRESET. ECANCELED means stop was
    // woken, so no stream is sent again.
    if (n <= 0) {
      if (n < 0 && errno == ECANCELED) lost = ECANCELED;
      break;
    }
    if (session->Receive(chunk.get(), static_cast<std::size_t>(n)) != 0) {
      // The GOAWAY the library queued goes out before the close.
      session->TakeOutput(&out);
      if (!out.empty()) (void)connection->Send(out.data(), out.size());
      lost = EILSEQ;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(reader_->mutex);
  // Open streams are sent again or failed as EndConnectionLocked decides; jobs still waiting stay
  // for the next connection.
  EndConnectionLocked(link, lost);
}
