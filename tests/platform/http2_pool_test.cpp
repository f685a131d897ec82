// HTTP/2 through the pool against a scripted server (libnghttp2 on the
// server side over socketpairs): answers come as HTTP/1.x heads and bodies,
// only for the identical request; the server's stream limit and our own
// hold; a server that picks no h2 is left to HTTP/1.x; and each kind of
// misbehaviour ends only the document it touches, the way the table says.
#include "crawlmere/platform/http2_pool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/h2_peer.h"

namespace {

ConnectTarget Target(const char* name = "example.org") {
  ConnectTarget target;
  auto* in = reinterpret_cast<sockaddr_in*>(&target.address);
  in->sin_family = AF_INET;
  in->sin_port = htons(443);
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.address_length = sizeof(sockaddr_in);
  target.tls = true;
  target.server_name = name;
  return target;
}

std::string Request(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nAccept: */*\r\nUser-Agent: test\r\nHost: example.org\r\n"
         "Connection: keep-alive\r\n\r\n";
}

FetchJob Job(const std::string& path) {
  FetchJob job;
  job.target = Target();
  job.request = Request(path);
  job.label = path;
  return job;
}

struct Outcome {
  std::string bytes;  // everything read
  int end = 0;        // 0 the end of the answer, an errno after a failed read, -2 silence
};

Outcome ReadAll(Connection* connection, int silence = 30) {
  Outcome outcome;
  char buffer[8192];
  for (;;) {
    const int ready = connection->WaitReadable(silence);
    if (ready == 0) {
      outcome.end = -2;
      return outcome;
    }
    errno = 0;
    const ssize_t n = ready == 1 ? connection->Read(buffer, sizeof buffer) : -1;
    if (n == 0) return outcome;
    if (n < 0) {
      outcome.end = errno;
      return outcome;
    }
    outcome.bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

Http2PoolOptions Options(int streams = 100) {
  Http2PoolOptions options;
  options.streams = streams;
  options.limits.stream_window = 65535;
  options.limits.reading_window = 65535;
  return options;
}

Http2TransportFactory From(H2Peer* peer) {
  return [peer](const WaitHooks& hooks) { return peer->MakeTransport(hooks); };
}

// A raw frame header and payload.
std::string Frame(std::uint8_t type, std::uint8_t flags, std::int32_t stream, const std::string& payload) {
  std::string f;
  const std::size_t n = payload.size();
  f += static_cast<char>((n >> 16) & 0xff);
  f += static_cast<char>((n >> 8) & 0xff);
  f += static_cast<char>(n & 0xff);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  f += static_cast<char>((stream >> 24) & 0x7f);
  f += static_cast<char>((stream >> 16) & 0xff);
  f += static_cast<char>((stream >> 8) & 0xff);
  f += static_cast<char>(stream & 0xff);
  return f + payload;
}

std::string Repeated(const std::string& frame, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += frame;
  return all;
}

const std::vector<std::pair<std::string, std::string>> kTextFields = {{"content-type", "text/plain"}};

// What the scripted server does, by path; "once" paths misbehave on the
// first connection only.
void Script(H2PeerConnection& c, std::int32_t stream, const std::string& path) {
  const bool first = c.index() == 0;
  if (path == "/refused-once") {
    static std::atomic<int> seen{0};
    if (seen++ % 2 == 0) return c.Reset(stream, NGHTTP2_REFUSED_STREAM);
  } else if (path == "/goaway-once" && first) {
    c.Goaway(0, NGHTTP2_NO_ERROR);
    return c.CloseAfterSending();
  } else if (path == "/close-before-once" && first) {
    return c.CloseAfterSending();
  } else if (path == "/close-before-always") {
    return c.CloseAfterSending();
  } else if (path == "/reset") {
    return c.Reset(stream, NGHTTP2_INTERNAL_ERROR);
  } else if (path == "/reset-after-head") {
    c.Respond(stream, 200, kTextFields, "part", false);
    return c.Raw(Frame(NGHTTP2_RST_STREAM, 0, stream, std::string("\0\0\0\2", 4)));  // after the head
  } else if (path == "/close-mid") {
    c.Respond(stream, 200, kTextFields, "partial", false);
    return c.CloseAfterSending();
  } else if (path == "/bad-frame-mid") {
    c.Respond(stream, 200, kTextFields, "x", false);
    return c.Raw(Frame(NGHTTP2_DATA, 0, 0, "!"));  // DATA on stream 0
  } else if (path == "/flow-control-mid") {
    c.Respond(stream, 200, kTextFields, "y", false);
    // A window increment that takes the client's send window past 2^31-1.
    return c.Raw(Frame(NGHTTP2_WINDOW_UPDATE, 0, 0, std::string("\x7f\xff\xff\xff", 4)));
  } else if (path == "/big-head") {
    std::vector<std::pair<std::string, std::string>> fields;
    for (int i = 0; i < 1000; ++i) fields.emplace_back("x-f" + std::to_string(i), std::string(30, 'v'));
    return c.Respond(stream, 200, fields, "never");
  } else if (path == "/hpack-bomb") {
    std::vector<std::pair<std::string, std::string>> fields(200, {"x-bomb", std::string(4000, 'b')});
    return c.Respond(stream, 200, fields, "never");
  } else if (path == "/settings-flood-once" && first) {
    return c.Raw(Repeated(Frame(NGHTTP2_SETTINGS, 0, 0, ""), 20000));
  } else if (path == "/ping-flood-once" && first) {
    return c.Raw(Repeated(Frame(NGHTTP2_PING, 0, 0, std::string(8, 'p')), 20000));
  } else if (path == "/one-at-a-time") {
    c.LimitStreams(1);
  } else if (path == "/stall") {
    return c.Respond(stream, 200, kTextFields, "", false);
  } else if (path.rfind("/size/", 0) == 0) {
    const std::size_t size = std::stoul(path.substr(6));
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    return c.Respond(stream, 200, kTextFields, body);
  } else if (path == "/informational") {
    // An interim head is passed over, as over HTTP/1.x.
    return c.Respond(stream, 200, {{"content-type", "text/plain"}, {"etag", "\"v1\""}}, "after");
  }
  c.Respond(stream, 200, kTextFields, "ok " + path);
}

TEST(Http2Pool, AnswersAreHttp1HeadsAndBodiesForTheIdenticalRequestOnly) {
  H2Peer peer(Script);
  Http2Pool pool(Options(), From(&peer));
  ASSERT_TRUE(pool.Submit(Job("/a")));
  ASSERT_TRUE(pool.Submit(Job("/a")));  // not twice
  EXPECT_EQ(pool.PendingCount(), 1u);
  EXPECT_EQ(pool.Take(Target(), Request("/b"), WaitHooks()), nullptr);
  EXPECT_EQ(pool.Take(Target("other.example"), Request("/a"), WaitHooks()), nullptr);
  std::unique_ptr<Connection> answer = pool.Take(Target(), Request("/a"), WaitHooks());
  ASSERT_NE(answer, nullptr);
  const Outcome got = ReadAll(answer.get());
  EXPECT_EQ(got.end, 0);
  EXPECT_EQ(got.bytes, "HTTP/2 200\r\nContent-Type: text/plain\r\n\r\nok /a");
  EXPECT_EQ(pool.Take(Target(), Request("/a"), WaitHooks()), nullptr);  // taken already
  answer.reset();
  pool.Stop();
  EXPECT_EQ(peer.paths(), std::vector<std::string>{"/a"});
  EXPECT_EQ(pool.connections(), 1);
}

TEST(Http2Pool, ManyAnswersOverOneConnectionTakenInAnyOrder) {
  H2Peer peer(Script);
  Http2Pool pool(Options(), From(&peer));
  // Large answers beside small ones: each stream's window holds back only
  // its own answer until it is read.
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) paths.push_back("/size/" + std::to_string(i % 4 == 0 ? 300000 + i : 100 + i));
  for (const auto& p : paths) ASSERT_TRUE(pool.Submit(Job(p)));
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    std::unique_ptr<Connection> answer = pool.Take(Target(), Request(*it), WaitHooks());
    ASSERT_NE(answer, nullptr) << *it;
    const Outcome got = ReadAll(answer.get());
    EXPECT_EQ(got.end, 0) << *it;
    const std::size_t size = std::stoul(it->substr(6));
    const std::string head = "HTTP/2 200\r\nContent-Type: text/plain\r\n\r\n";
    ASSERT_EQ(got.bytes.size(), head.size() + size) << *it;
    EXPECT_EQ(got.bytes.substr(0, head.size()), head);
    EXPECT_EQ(got.bytes.substr(head.size(), 3), "abc");
    EXPECT_EQ(got.bytes.back(), static_cast<char>('a' + (size - 1) % 26));
  }
  pool.Stop();
  EXPECT_EQ(pool.connections(), 1);
  EXPECT_EQ(peer.paths().size(), paths.size());
}

TEST(Http2Pool, NeverMoreStreamsThanTheServerOrTheSettingAllows) {
  struct Case {
    int streams;              // our setting
    std::uint32_t server;     // the server's SETTINGS_MAX_CONCURRENT_STREAMS
    std::size_t most_open;    // streams open at once, at most
  };
  for (const Case& c : {Case{100, 3, 3}, Case{4, 100, 4}, Case{1, 100, 1}}) {
    H2Peer peer(Script, "h2", c.server);
    Http2Pool pool(Options(c.streams), From(&peer));
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) paths.push_back("/size/" + std::to_string(200000 + i));
    for (const auto& p : paths) ASSERT_TRUE(pool.Submit(Job(p)));
    for (const auto& p : paths) {
      std::unique_ptr<Connection> answer = pool.Take(Target(), Request(p), WaitHooks());
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(ReadAll(answer.get()).end, 0);
    }
    pool.Stop();
    EXPECT_EQ(peer.paths().size(), paths.size()) << c.streams << " " << c.server;
    EXPECT_LE(peer.most_open(), c.most_open) << c.streams << " " << c.server;
  }
}

TEST(Http2Pool, AServerThatTakesBackStreamsStillAnswersTheDocumentTaken) {
  // Answers waiting their turn hold their streams (their windows are full);
  // when the server then allows one stream only, the answer taken gets the
  // slot of one of them, which is asked again later. Four at once, one kept
  // for the answer taken: the last document waits for a slot; the server's
  // new limit comes with the answer that sets it.
  H2Peer peer(Script, "h2", 4);
  Http2Pool pool(Options(), From(&peer));
  // A first answer: the server's first SETTINGS have come.
  ASSERT_TRUE(pool.Submit(Job("/first")));
  std::unique_ptr<Connection> first = pool.Take(Target(), Request("/first"), WaitHooks());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ReadAll(first.get()).end, 0);
  std::vector<std::string> sizes;
  for (int i = 0; i < 4; ++i) sizes.push_back("/size/" + std::to_string(300000 + i));
  for (const auto& p : sizes) ASSERT_TRUE(pool.Submit(Job(p)));
  // Three of them under way (a fourth slot is kept for the answer taken).
  while (peer.paths().size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(pool.Submit(Job("/one-at-a-time")));
  std::unique_ptr<Connection> limit = pool.Take(Target(), Request("/one-at-a-time"), WaitHooks());
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(ReadAll(limit.get()).end, 0);
  const std::string head = "HTTP/2 200\r\nContent-Type: text/plain\r\n\r\n";
  for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) {
    std::unique_ptr<Connection> answer = pool.Take(Target(), Request(*it), WaitHooks());
    ASSERT_NE(answer, nullptr) << *it;
    const Outcome got = ReadAll(answer.get());
    EXPECT_EQ(got.end, 0) << *it;
    EXPECT_EQ(got.bytes.size(), head.size() + std::stoul(it->substr(6)));
  }
  pool.Stop();
  EXPECT_EQ(pool.connections(), 1);
  EXPECT_GE(pool.repeated(), 1);
}

TEST(Http2Pool, JobsNotKeptAreResetAndNeverAskedAgain) {
  H2Peer peer(Script, "h2", 100);
  Http2Pool pool(Options(), From(&peer));
  for (const char* p : {"/size/200000", "/size/200001", "/size/200002"}) ASSERT_TRUE(pool.Submit(Job(p)));
  pool.Retain({Job("/size/200000"), Job("/size/200002")});
  EXPECT_EQ(pool.PendingCount(), 2u);
  EXPECT_EQ(pool.Take(Target(), Request("/size/200001"), WaitHooks()), nullptr);
  for (const char* p : {"/size/200000", "/size/200002"}) {
    std::unique_ptr<Connection> answer = pool.Take(Target(), Request(p), WaitHooks());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ReadAll(answer.get()).end, 0);
  }
  // An answer closed before its end resets its stream; the pool goes on.
  ASSERT_TRUE(pool.Submit(Job("/stall")));
  std::unique_ptr<Connection> stalled = pool.Take(Target(), Request("/stall"), WaitHooks());
  ASSERT_NE(stalled, nullptr);
  stalled->Close();
  ASSERT_TRUE(pool.Submit(Job("/after")));
  std::unique_ptr<Connection> after = pool.Take(Target(), Request("/after"), WaitHooks());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(ReadAll(after.get()).bytes, "HTTP/2 200\r\nContent-Type: text/plain\r\n\r\nok /after");
  pool.Stop();
  EXPECT_EQ(pool.repeated(), 0);
  EXPECT_EQ(pool.connections(), 1);
  const auto paths = peer.paths();
  for (const char* p : {"/size/200000", "/size/200002", "/stall", "/after"}) {
    EXPECT_EQ(std::count(paths.begin(), paths.end(), p), 1) << p;
  }
}

TEST(Http2Pool, AServerThatPicksNoH2IsLeftToHttp1) {
  H2Peer peer(Script, "http/1.1");
  Http2Pool pool(Options(), From(&peer));
  ASSERT_TRUE(pool.Submit(Job("/a")));
  EXPECT_EQ(pool.Take(Target(), Request("/a"), WaitHooks()), nullptr);
  EXPECT_TRUE(pool.RefusesHttp2(Target()));
  EXPECT_FALSE(pool.RefusesHttp2(Target("other.example")));
  EXPECT_FALSE(pool.Submit(Job("/b")));
  pool.Stop();
  EXPECT_EQ(pool.connections(), 0);
  EXPECT_TRUE(peer.paths().empty());
}

// Each kind of misbehaviour: what the document's reader gets, how many
// connections were opened and how often the server saw the request.
TEST(Http2Pool, MisbehaviourEndsOnlyTheDocumentItTouches) {
  const std::string ok_head = "HTTP/2 200\r\nContent-Type: text/plain\r\n\r\n";
  struct Case {
    const char* path;
    std::string bytes;  // what the reader gets before the end
    int end;            // 0 whole, errno, -2 silence
    int connections;    // opened for it
    int asked;          // times the server saw it
  };
  const Case cases[] = {
      {"/refused-once", ok_head + "ok /refused-once", 0, 1, 2},
      {"/goaway-once", ok_head + "ok /goaway-once", 0, 2, 2},
      {"/close-before-once", ok_head + "ok /close-before-once", 0, 2, 2},
      {"/close-before-always", "", ECONNRESET, 2, 2},
      {"/reset", "", ECONNABORTED, 1, 1},
      {"/reset-after-head", ok_head + "part", ECONNABORTED, 1, 1},
      {"/close-mid", ok_head + "partial", ECONNRESET, 1, 1},
      {"/bad-frame-mid", ok_head + "x", EILSEQ, 1, 1},
      {"/flow-control-mid", ok_head + "y", EILSEQ, 1, 1},
      {"/big-head", "", E2BIG, 1, 1},
      {"/hpack-bomb", "", E2BIG, 1, 1},
      {"/settings-flood-once", ok_head + "ok /settings-flood-once", 0, 2, 2},
      {"/ping-flood-once", ok_head + "ok /ping-flood-once", 0, 2, 2},
      {"/stall", ok_head, -2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    H2Peer peer(Script);
    Http2Pool pool(Options(), From(&peer));
    ASSERT_TRUE(pool.Submit(Job(c.path)));
    std::unique_ptr<Connection> answer = pool.Take(Target(), Request(c.path), WaitHooks());
    ASSERT_NE(answer, nullptr);
    const Outcome got = ReadAll(answer.get(), 1);
    EXPECT_EQ(got.bytes, c.bytes);
    EXPECT_EQ(got.end, c.end);
    answer.reset();
    // The pool goes on: the next document over it is whole.
    ASSERT_TRUE(pool.Submit(Job("/next")));
    std::unique_ptr<Connection> next = pool.Take(Target(), Request("/next"), WaitHooks());
    ASSERT_NE(next, nullptr);
    const Outcome after = ReadAll(next.get());
    EXPECT_EQ(after.bytes, ok_head + "ok /next");
    EXPECT_EQ(after.end, 0);
    next.reset();
    pool.Stop();
    const auto paths = peer.paths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), c.path), c.asked);
    EXPECT_GE(pool.connections(), c.connections);
  }
}

TEST(Http2Pool, StopEndsAnswersUnderWay) {
  H2Peer peer(Script);
  auto pool = std::make_unique<Http2Pool>(Options(), From(&peer));
  ASSERT_TRUE(pool->Submit(Job("/stall")));
  std::unique_ptr<Connection> answer = pool->Take(Target(), Request("/stall"), WaitHooks());
  ASSERT_NE(answer, nullptr);
  pool.reset();  // stops and goes before the answer it handed over
  const Outcome got = ReadAll(answer.get());
  EXPECT_EQ(got.end, ECANCELED);
}

TEST(Http2RequestFields, RequestTextBecomesPseudoHeadersAndFields) {
  struct Case {
    std::string request;
    std::string fields;
  };
  const Case cases[] = {
      {"GET /a%20b?q=1 HTTP/1.1\r\nAccept: */*\r\nHost: Example.org:8443\r\nConnection: keep-alive\r\n"
       "User-Agent: t\r\n\r\n",
       ":method: GET\n:scheme: https\n:authority: Example.org:8443\n:path: /a%20b?q=1\naccept: */*\n"
       "user-agent: t\n"},
      {"HEAD / HTTP/1.0\r\nHost: h\r\nKeep-Alive: 5\r\nProxy-Connection: x\r\nTransfer-Encoding: chunked\r\n"
       "Upgrade: h2c\r\nIf-None-Match: \"v\"\r\n\r\n",
       ":method: HEAD\n:scheme: https\n:authority: h\n:path: /\nif-none-match: \"v\"\n"},
      {"GET / HTTP/1.0\nFrom: a@b\n\n", ":method: GET\n:scheme: https\n:authority: \n:path: /\nfrom: a@b\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Http2RequestFields(c.request), c.fields) << c.request;
  for (const char* refused : {"", "GET\r\n\r\n", "GET /\r\n\r\n", "GET / FTP/1.0\r\n\r\n", " / HTTP/1.1\r\n\r\n",
                              "GET / HTTP/1.1\r\nno colon\r\n\r\n"}) {
    EXPECT_EQ(Http2RequestFields(refused), "") << refused;
  }
}

}  // namespace
