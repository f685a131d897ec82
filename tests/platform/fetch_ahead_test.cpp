// Requests sent ahead by worker threads: an answer is handed over only for
// the identical request to the identical target; jobs not wanted any more,
// closed answers and a stop end the workers' waits; an answer nobody reads
// is held up to the buffer limit only.
#include "crawlmere/platform/fetch_ahead.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crawlmere/platform/posix_io.h"
#include "crawlmere/platform/posix_transport.h"
#include "tests/support/fake_transport.h"

namespace {

ConnectTarget Target(int port, const char* name = "example.org") {
  ConnectTarget target;
  auto* in = reinterpret_cast<sockaddr_in*>(&target.address);
  in->sin_family = AF_INET;
  in->sin_port = htons(static_cast<uint16_t>(port));
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.address_length = sizeof(sockaddr_in);
  target.server_name = name;
  return target;
}

FetchJob Job(const ConnectTarget& target, std::string request, std::string label = std::string()) {
  return FetchJob{target, std::move(request), std::move(label), std::string(), 0};
}

// Hands every connect on to a transport the test owns (one worker only, so
// one thread uses it).
class Forwarding : public Transport {
 public:
  explicit Forwarding(Transport* to) : to_(to) {}
  ConnectResult Connect(const ConnectRequest& request) override { return to_->Connect(request); }

 private:
  Transport* to_;
};

WorkerTransportFactory ForwardTo(Transport* transport) {
  return [transport](bool, const WaitHooks&) -> std::unique_ptr<Transport> {
    return std::make_unique<Forwarding>(transport);
  };
}

WorkerTransportFactory RealSockets() {
  return [](bool, const WaitHooks& hooks) -> std::unique_ptr<Transport> {
    return std::make_unique<PosixTransport>(hooks);
  };
}

// Waits, however long it takes, until the condition holds; a fault shows
// as the test's hang, caught by the test run's own limit.
template <class Condition>
void WaitUntil(Condition condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A job still queued is never waited for: tests that take an answer first
// wait until a worker has started that many jobs.
void WaitForStarted(const FetchAheadPool& pool, long count) {
  WaitUntil([&] { return pool.started() >= count; });
}

// Waits until no job is left for a worker to start: each one submitted and
// not dropped is under way or done.
void WaitForNoneWaiting(const FetchAheadPool& pool) {
  WaitUntil([&] { return pool.waiting() == 0; });
}

// Everything a connection gives until its end (or a failure).
std::string ReadAll(Connection* connection, int* last = nullptr) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    if (connection->WaitReadable(10) != 1) break;
    ssize_t n = connection->Read(buffer, sizeof buffer);
    if (last != nullptr) *last = static_cast<int>(n);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A loopback listener whose connections are accepted and kept open without
// a word: a server that never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd_, 16) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(FetchAhead, HandsOverTheAnswerOnlyForTheIdenticalRequestAndTarget) {
  FakeTransport fake;
  fake.Answer("HTTP/1.0 200 OK\r\n\r\nfirst");
  FetchAheadPool pool(1, ForwardTo(&fake), 1 << 16);
  const std::string request = "GET /a HTTP/1.0\r\nHost: example.org\r\n\r\n";
  ASSERT_TRUE(pool.Submit(Job(Target(80), request)));
  WaitForStarted(pool, 1);

  struct Case {
    const char* what;
    ConnectTarget target;
    std::string request;
  } misses[] = {
      {"another request", Target(80), "GET /b HTTP/1.0\r\nHost: example.org\r\n\r\n"},
      {"one byte more", Target(80), request + "\r\n"},
      {"another port", Target(81), request},
      {"another server name", Target(80, "example.net"), request},
  };
  for (const Case& c : misses) {
    EXPECT_EQ(pool.Take(c.target, c.request, WaitHooks{}), nullptr) << c.what;
  }
  ConnectTarget encrypted = Target(80);
  encrypted.tls = true;
  EXPECT_EQ(pool.Take(encrypted, request, WaitHooks{}), nullptr);
  ConnectTarget other_limit = Target(80);
  other_limit.silence_seconds = 5;
  EXPECT_EQ(pool.Take(other_limit, request, WaitHooks{}), nullptr);

  std::unique_ptr<Connection> answer = pool.Take(Target(80), request, WaitHooks{});
  ASSERT_NE(answer, nullptr);
  int last = 1;
  EXPECT_EQ(ReadAll(answer.get(), &last), "HTTP/1.0 200 OK\r\n\r\nfirst");
  EXPECT_EQ(last, 0);  // the end of the stream, as on a socket
  // Taken once only.
  EXPECT_EQ(pool.Take(Target(80), request, WaitHooks{}), nullptr);
  pool.Stop();
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0], request);
  EXPECT_EQ(fake.targets(), std::vector<std::string>{"127.0.0.1:80"});
  EXPECT_EQ(pool.handed_over(), 1);
}

int g_before_waits = 0;
// Counts in the int its context points at.
void CountBeforeWait(void* context) { ++*static_cast<int*>(context); }

// As on a socket, every wait and read runs before_wait first, even when the
// bytes are there already, and so does the hand-over that stands for the
// connect.
TEST(FetchAhead, HandedOverAnswersRunTheWaitHooksAsASocketDoes) {
  FakeTransport fake;
  fake.Answer("HTTP/1.0 200 OK\r\n\r\nbody");
  FetchAheadPool pool(1, ForwardTo(&fake), 1 << 16);
  ASSERT_TRUE(pool.Submit(Job(Target(80), "GET / HTTP/1.0\r\n\r\n")));
  WaitForStarted(pool, 1);
  g_before_waits = 0;
  const WaitHooks hooks{CountBeforeWait, nullptr, -1, &g_before_waits};
  std::unique_ptr<Connection> answer = pool.Take(Target(80), "GET / HTTP/1.0\r\n\r\n", hooks);
  ASSERT_NE(answer, nullptr);
  const int after_take = g_before_waits;
  EXPECT_GE(after_take, 1);
  // Wait until every byte is there, so that no wait has to block.
  std::string bytes;
  char buffer[64];
  while (answer->WaitReadable(10) == 1) {
    const int before = g_before_waits;
    ssize_t n = answer->Read(buffer, sizeof buffer);
    EXPECT_GT(g_before_waits, before);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(bytes, "HTTP/1.0 200 OK\r\n\r\nbody");
  EXPECT_GE(g_before_waits, after_take + 4);  // two waits and two reads at least
}

// A read that failed in the worker (a reset connection) fails the answer
// handed over too, after every byte before it, with the worker's errno: the
// reader can tell it from the end of the answer, and say why.
TEST(FetchAhead, AReadThatFailedInTheWorkerFailsTheAnswerWithItsErrno) {
  FakeTransport fake;
  fake.AnswerThenFail("HTTP/1.0 200 OK\r\n\r\npart of", ECONNRESET);
  FetchAheadPool pool(1, ForwardTo(&fake), 1 << 16);
  ASSERT_TRUE(pool.Submit(Job(Target(80), "GET / HTTP/1.0\r\n\r\n")));
  WaitForStarted(pool, 1);
  std::unique_ptr<Connection> answer = pool.Take(Target(80), "GET / HTTP/1.0\r\n\r\n", WaitHooks{});
  ASSERT_NE(answer, nullptr);
  int last = 0;
  errno = 0;
  EXPECT_EQ(ReadAll(answer.get(), &last), "HTTP/1.0 200 OK\r\n\r\npart of");
  EXPECT_EQ(last, -1);
  EXPECT_EQ(errno, ECONNRESET) << std::strerror(errno);
}

TEST(FetchAhead, AJobWhoseConnectFailedGivesNoAnswer) {
  FakeTransport fake;
  fake.Refuse();
  FetchAheadPool pool(1, ForwardTo(&fake), 1 << 16);
  ASSERT_TRUE(pool.Submit(Job(Target(80), "GET / HTTP/1.0\r\n\r\n")));
  WaitForStarted(pool, 1);
  EXPECT_EQ(pool.Take(Target(80), "GET / HTTP/1.0\r\n\r\n", WaitHooks{}), nullptr);
  pool.Stop();
  EXPECT_EQ(fake.targets().size(), 1u);
  // A worker that cannot make a transport fails its jobs the same way.
  FetchAheadPool none(1, [](bool, const WaitHooks&) { return std::unique_ptr<Transport>(); }, 1 << 16);
  ASSERT_TRUE(none.Submit(Job(Target(80), "GET / HTTP/1.0\r\n\r\n")));
  WaitForStarted(none, 1);
  EXPECT_EQ(none.Take(Target(80), "GET / HTTP/1.0\r\n\r\n", WaitHooks{}), nullptr);
}

TEST(FetchAhead, IdenticalJobsAreSentOnceAndRetainDropsTheOthers) {
  FakeTransport fake;
  for (int i = 0; i < 3; ++i) fake.Answer("answer " + std::to_string(i));
  FetchAheadPool pool(1, ForwardTo(&fake), 1 << 16);
  const FetchJob a = Job(Target(80), "GET /a HTTP/1.0\r\n\r\n");
  const FetchJob b = Job(Target(80), "GET /b HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(pool.Submit(a));
  ASSERT_TRUE(pool.Submit(a));
  ASSERT_TRUE(pool.Submit(b));
  pool.Retain({b});
  // b under way: the one worker may have started a before it was dropped,
  // so the count of started jobs does not tell.
  WaitForNoneWaiting(pool);
  EXPECT_EQ(pool.Take(a.target, a.request, WaitHooks{}), nullptr);
  std::unique_ptr<Connection> answer = pool.Take(b.target, b.request, WaitHooks{});
  ASSERT_NE(answer, nullptr);
  const std::string got = ReadAll(answer.get());
  pool.Stop();
  // b's answer is whichever scripted answer its connect took: a may or may
  // not have gone out before it was dropped, but only once.
  const std::size_t sent = fake.requests().size();
  ASSERT_GE(sent, 1u);
  ASSERT_LE(sent, 2u);
  EXPECT_EQ(fake.requests().back(), b.request);
  EXPECT_EQ(got, "answer " + std::to_string(sent - 1));
  if (sent == 2) {
    EXPECT_EQ(fake.requests()[0], a.request);
  }
}

// The asker finds its jobs again by their labels: those queued or under
// way, in the order submitted, until taken or dropped.
TEST(FetchAhead, PendingListsTheJobsNotTakenWithTheirLabels) {
  FakeTransport fake;
  for (int i = 0; i < 3; ++i) fake.Answer("answer " + std::to_string(i));
  FetchAheadPool pool(1, ForwardTo(&fake), 1 << 16);
  const FetchJob a = Job(Target(80), "GET /a HTTP/1.0\r\n\r\n", "1a.html");
  const FetchJob b = Job(Target(80), "GET /b HTTP/1.0\r\n\r\n", "2b.gif");
  const FetchJob c = Job(Target(80), "GET /c HTTP/1.0\r\n\r\n", "1c.html");
  for (const FetchJob* job : {&a, &b, &c}) ASSERT_TRUE(pool.Submit(*job));
  // The same request under another label is the same job.
  ASSERT_TRUE(pool.Submit(Job(a.target, a.request, "1other.html")));
  const auto labels = [&] {
    std::vector<std::string> got;
    for (const FetchJob& job : pool.Pending()) got.push_back(job.label + " " + job.request.substr(0, 6));
    return got;
  };
  EXPECT_EQ(labels(), (std::vector<std::string>{"1a.html GET /a", "2b.gif GET /b", "1c.html GET /c"}));
  pool.Retain({a, c});
  EXPECT_EQ(labels(), (std::vector<std::string>{"1a.html GET /a", "1c.html GET /c"}));
  // Taken, whether a worker had started it or not.
  std::unique_ptr<Connection> answer = pool.Take(a.target, a.request, WaitHooks{});
  EXPECT_EQ(labels(), (std::vector<std::string>{"1c.html GET /c"}));
  pool.Stop();
  EXPECT_TRUE(pool.Pending().empty());
}

TEST(FetchAhead, AJobNoWorkerStartedIsNotWaitedForAndNeverSent) {
  SilentServer silent;
  FetchAheadPool pool(1, RealSockets(), 1 << 16);
  const FetchJob busy = Job(Target(silent.port()), "GET /busy HTTP/1.0\r\n\r\n");
  const FetchJob waiting = Job(Target(silent.port()), "GET /waiting HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(pool.Submit(busy));
  WaitForStarted(pool, 1);
  // The one worker is on the silent server for good.
  std::unique_ptr<Connection> held = pool.Take(busy.target, busy.request, WaitHooks{});
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(pool.Submit(waiting));
  EXPECT_EQ(pool.Take(waiting.target, waiting.request, WaitHooks{}), nullptr);
  EXPECT_EQ(pool.started(), 1);
}

TEST(FetchAhead, StopEndsEveryWaitAndHandedOverAnswersFail) {
  SilentServer silent;
  FetchAheadPool pool(4, RealSockets(), 1 << 16);
  std::vector<FetchJob> jobs;
  for (int i = 0; i < 6; ++i) {
    jobs.push_back(Job(Target(silent.port()), "GET /" + std::to_string(i) + " HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(pool.Submit(jobs.back()));
  }
  WaitForStarted(pool, 4);
  std::unique_ptr<Connection> answer = pool.Take(jobs[0].target, jobs[0].request, WaitHooks{});
  ASSERT_NE(answer, nullptr);
  // A reader waiting on the answer is woken by the stop.
  std::atomic<int> read_result{1};
  std::thread reader([&] {
    char buffer[16];
    read_result = static_cast<int>(answer->Read(buffer, sizeof buffer));
  });
  // The silent server sets no limit on any wait: only the stop ends them,
  // or this join never returns.
  pool.Stop();
  reader.join();
  EXPECT_EQ(read_result.load(), -1);
  EXPECT_EQ(answer->WaitReadable(1), 1);
  EXPECT_FALSE(pool.Submit(jobs[1]));
  pool.Stop();  // again: nothing left to do
}

TEST(FetchAhead, ClosingAnAnswerFreesItsWorkerForTheNextJob) {
  SilentServer silent;
  FetchAheadPool pool(1, RealSockets(), 1 << 16);
  const FetchJob first = Job(Target(silent.port()), "GET /1 HTTP/1.0\r\n\r\n");
  const FetchJob second = Job(Target(silent.port()), "GET /2 HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(pool.Submit(first));
  WaitForStarted(pool, 1);
  std::unique_ptr<Connection> answer = pool.Take(first.target, first.request, WaitHooks{});
  ASSERT_NE(answer, nullptr);
  answer->Close();
  answer->Close();  // harmless
  ASSERT_TRUE(pool.Submit(second));
  // The worker leaves the silent server and starts the second job; were
  // the first one not cancelled, it would stay there for good.
  WaitForStarted(pool, 2);
  std::unique_ptr<Connection> next = pool.Take(second.target, second.request, WaitHooks{});
  EXPECT_NE(next, nullptr);
  EXPECT_EQ(pool.started(), 2);
}

TEST(FetchAhead, ASilentServerEndsTheWaitWithTheSilenceLimit) {
  SilentServer silent;
  FetchAheadPool pool(1, RealSockets(), 1 << 16);
  ConnectTarget target = Target(silent.port());
  target.silence_seconds = 1;
  ASSERT_TRUE(pool.Submit(Job(target, "GET / HTTP/1.0\r\n\r\n")));
  WaitForStarted(pool, 1);
  std::unique_ptr<Connection> answer = pool.Take(target, "GET / HTTP/1.0\r\n\r\n", WaitHooks{});
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->WaitReadable(30), 0);
}

// A connection of an endless answer that counts the bytes read from it.
class Endless : public Transport {
 public:
  std::atomic<long> given{0};
  ConnectResult Connect(const ConnectRequest&) override {
    ConnectResult result;
    result.connection = std::make_unique<Stream>(&given);
    return result;
  }

 private:
  class Stream : public Connection {
   public:
    explicit Stream(std::atomic<long>* given) : given_(given) {}
    ssize_t Send(const void*, std::size_t size) override { return static_cast<ssize_t>(size); }
    int WaitReadable(int) override { return 1; }
    ssize_t Read(void* buffer, std::size_t size) override {
      std::memset(buffer, 'x', size);
      *given_ += static_cast<long>(size);
      return static_cast<ssize_t>(size);
    }
    void Close() override {}

   private:
    std::atomic<long>* given_;
  };
};

TEST(FetchAhead, AnAnswerNobodyReadsIsHeldUpToTheBufferLimitOnly) {
  Endless endless;
  constexpr std::size_t kLimit = 65536;
  FetchAheadPool pool(1, ForwardTo(&endless), kLimit);
  ASSERT_TRUE(pool.Submit(Job(Target(80), "GET /big HTTP/1.0\r\n\r\n")));
  WaitForStarted(pool, 1);
  std::unique_ptr<Connection> answer = pool.Take(Target(80), "GET /big HTTP/1.0\r\n\r\n", WaitHooks{});
  ASSERT_NE(answer, nullptr);
  // Wait until the worker stops for room: it has filled the buffer.
  WaitUntil([&] { return pool.stalls() >= 1; });
  // At most one chunk past the limit is read before the worker waits.
  const long given = endless.given.load();
  EXPECT_GE(given, static_cast<long>(kLimit));
  EXPECT_LE(given, static_cast<long>(kLimit + 32768));
  // Reading makes room, and the worker goes on.
  char buffer[65536];
  long read = 0;
  while (read < 4 * static_cast<long>(kLimit)) {
    ASSERT_EQ(answer->WaitReadable(10), 1);
    ssize_t n = answer->Read(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    read += n;
  }
  EXPECT_GE(endless.given.load(), read);
  answer.reset();  // cancels the endless job
  pool.Stop();
}

TEST(FetchAhead, WorkersRunWithEverySignalBlocked) {
  std::atomic<int> blocked{-1};
  FetchAheadPool pool(
      1,
      [&blocked](bool, const WaitHooks&) -> std::unique_ptr<Transport> {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        blocked = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) && sigismember(&mask, SIGWINCH);
        return nullptr;
      },
      1 << 16);
  ASSERT_TRUE(pool.Submit(Job(Target(80), "GET / HTTP/1.0\r\n\r\n")));
  WaitForStarted(pool, 1);
  EXPECT_EQ(pool.Take(Target(80), "GET / HTTP/1.0\r\n\r\n", WaitHooks{}), nullptr);
  EXPECT_EQ(blocked.load(), 1);
  // The asking thread's own mask is as it was.
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_FALSE(sigismember(&mine, SIGINT));
}

TEST(CancelDescriptor, EndsAWaitWithFailure) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int cancel = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(cancel, 0);
  const WaitHooks hooks{nullptr, nullptr, cancel};
  EXPECT_EQ(WaitReadable(pair[0], 1, hooks), 0);  // not cancelled: the limit passes
  const uint64_t one = 1;
  ASSERT_EQ(::write(cancel, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  errno = 0;
  EXPECT_EQ(WaitReadable(pair[0], 30, hooks), -1);  // not 0: the cancel ended it, not the limit
  EXPECT_EQ(errno, ECANCELED);
  ::close(cancel);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace

FetchJob PacedJob(const ConnectTarget& target, std::string request, std::string key, long long pause_us) {
  return FetchJob{target, std::move(request), std::string(), std::move(key), pause_us};
}

// At most ahead_per_server paced jobs of one server are under way; the
// next waits, while a later job of another server goes first, and starts
// once one of its server's jobs is over (here dropped).
TEST(FetchAheadPaced, JobsOfOneServerBeyondItsLimitWaitWhileOtherServersGoAhead) {
  SilentServer a;
  SilentServer b;
  ServerPace pace;
  FetchAheadPool pool(4, RealSockets(), 1 << 16, &pace, 2);
  const std::string first = "GET /1 HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(pool.Submit(PacedJob(Target(a.port()), first, "a", 0)));
  ASSERT_TRUE(pool.Submit(PacedJob(Target(a.port()), "GET /2 HTTP/1.0\r\n\r\n", "a", 0)));
  ASSERT_TRUE(pool.Submit(PacedJob(Target(a.port()), "GET /3 HTTP/1.0\r\n\r\n", "a", 0)));
  ASSERT_TRUE(pool.Submit(PacedJob(Target(b.port()), "GET /1 HTTP/1.0\r\n\r\n", "b", 0)));
  WaitForStarted(pool, 3);
  // The third of a stays queued, with a free worker: b's job was started.
  WaitUntil([&] { return pool.waiting() == 1; });
  EXPECT_EQ(pool.started(), 3);
  std::vector<FetchJob> left = pool.Pending();
  left.erase(left.begin());  // drops a's first job
  pool.Retain(left);
  WaitForStarted(pool, 4);
  EXPECT_EQ(pool.waiting(), 0);
  pool.Stop();
}

// A paced job does not send its request before the pause of the one sent
// before it to the same server has passed; a job of another server is not
// held up, and a job that never got its turn is never sent.
TEST(FetchAheadPaced, ARequestWaitsForThePauseAfterTheOneBeforeItToItsServer) {
  FakeTransport fake;
  fake.Answer("HTTP/1.0 200 OK\r\n\r\nfirst");
  fake.Answer("HTTP/1.0 200 OK\r\n\r\nother");
  fake.Answer("HTTP/1.0 200 OK\r\n\r\nsecond");
  ServerPace pace;
  FetchAheadPool pool(1, ForwardTo(&fake), 1 << 16, &pace, 0);
  constexpr long long kHour = 3600LL * 1000000;
  const std::string first = "GET /first HTTP/1.0\r\n\r\n";
  const std::string other = "GET /other HTTP/1.0\r\n\r\n";
  const std::string second = "GET /second HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(pool.Submit(PacedJob(Target(80), first, "a", kHour)));
  ASSERT_TRUE(pool.Submit(PacedJob(Target(81), other, "b", 0)));
  ASSERT_TRUE(pool.Submit(PacedJob(Target(80), second, "a", 0)));
  WaitForStarted(pool, 1);
  std::unique_ptr<Connection> answer = pool.Take(Target(80), first, WaitHooks{});
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(ReadAll(answer.get()), "HTTP/1.0 200 OK\r\n\r\nfirst");
  answer.reset();
  WaitForStarted(pool, 2);
  answer = pool.Take(Target(81), other, WaitHooks{});
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(ReadAll(answer.get()), "HTTP/1.0 200 OK\r\n\r\nother");
  answer.reset();
  // The one worker is now on the second request to a, waiting an hour.
  WaitForStarted(pool, 3);
  EXPECT_GT(pace.TryStart("a"), 0);
  pool.Stop();
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[0], first);
  EXPECT_EQ(fake.requests()[1], other);
}
