// The kept-alive transport over a scripted transport: how each answer is
// framed, which connections are kept, and how a kept connection that fails
// is replaced without losing the answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "crawlmere/net/kept_connections.h"

namespace {

// What a scripted server does once the answer to one request is read.
enum After { kStayOpen, kCloses, kResets };

// One request's scripted outcome: the answer bytes, what the server does after them, and whether
// the send itself fails.
struct Exchange {
  std::string answer;
  After after = kStayOpen;
  bool send_fails = false;  // the request cannot be sent at all
};

// A transport whose connections answer each request with the next scripted
// exchange of that connection, in reads of at most chunk bytes. A request
// beyond the script finds the connection reset. Every request is kept.
class ScriptedTransport : public Transport {
 public:
  // State a connection shares with the test. A test reads it through server(i), or through the
  // pointer from Add, to see what was sent and whether the client closed.
  struct Server {
    std::deque<Exchange> exchanges;
    std::vector<std::string> requests;
    std::string pending;  // bytes of the current answer not yet read
    After after = kStayOpen;
    // Set by a test to make an idle connection report readable, as a server's close or stray bytes
    // would.
    bool idle_readable = false;  // closed, or stray bytes sent, while idle
    bool closed = false;         // closed by the client
    int waits = 0;
  };

  // The default chunk of 1 MiB lets a read take as much as the caller's buffer. Small chunks split
  // the head and the body at any byte.
  explicit ScriptedTransport(std::size_t chunk = 1 << 20) : chunk_(chunk) {}

  // The next connection answers these exchanges in order.
  Server* Add(std::vector<Exchange> exchanges) {
    servers_.push_back(std::make_unique<Server>());
    servers_.back()->exchanges.assign(exchanges.begin(), exchanges.end());
    return servers_.back().get();
  }

  // Each call takes the next scripted server in the order added, whatever the address. Past the
  // script it fails with kConnectFailed. connects_ counts failed calls too.
  ConnectResult Connect(const ConnectRequest& request) override {
    ConnectResult result;
    ++connects_;
    last_tls_ = request.tls;
    if (next_ >= servers_.size()) {
      result.error = kConnectFailed;
      return result;
    }
    // The transport keeps ownership of each Server; the connection only points at it.
    result.connection = std::make_unique<ScriptedConnection>(servers_[next_++].get(), chunk_);
    return result;
  }

  int connects() const { return connects_; }
  Server* server(std::size_t i) { return servers_[i].get(); }

 private:
  class ScriptedConnection : public Connection {
   public:
    ScriptedConnection(Server* server, std::size_t chunk) : s_(server), chunk_(chunk) {}
    // The next exchange is taken even when the send fails, so a later request meets the one after
    // it. A request past the script meets an empty answer followed by a reset.
    ssize_t Send(const void* data, std::size_t size) override {
      if (s_->closed) return -1;
      Exchange next = s_->exchanges.empty() ? Exchange{"", kResets} : s_->exchanges.front();
      if (!s_->exchanges.empty()) s_->exchanges.pop_front();
      if (next.send_fails) return -1;
      s_->requests.emplace_back(static_cast<const char*>(data), size);
      s_->pending = next.answer;
      s_->after = next.after;
      return static_cast<ssize_t>(size);
    }
    // A return of 1 means a read would not block: bytes are pending, the server is about to close
    // or reset, or idle_readable is set. A return of 0 for a drained connection that stays open is
    // what ends a reader's loop at the framing.
    int WaitReadable(int) override {
      ++s_->waits;
      if (s_->closed) return -1;
      return (!s_->pending.empty() || s_->after != kStayOpen || s_->idle_readable) ? 1 : 0;
    }
    // Once drained, kCloses reads as the end (0) and kResets as a failure (-1). An open connection
    // with nothing to read fails the test, because a real read would block there, so the kept
    // transport must never read past an answer's end.
    ssize_t Read(void* buffer, std::size_t size) override {
      if (s_->closed) return -1;
      if (s_->pending.empty()) {
        if (s_->after == kCloses) return 0;
        if (s_->after == kResets) return -1;
        ADD_FAILURE() << "read from an open connection with nothing to read (would block)";
        return -1;
      }
      const std::size_t n = std::min({size, chunk_, s_->pending.size()});
      std::memcpy(buffer, s_->pending.data(), n);
      s_->pending.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    // Marking the server closed makes later calls fail and lets tests check whether the kept
    // transport dropped this connection.
    void Close() override { s_->closed = true; }

   private:
    Server* s_;
    std::size_t chunk_;
  };

  std::size_t chunk_;
  std::vector<std::unique_ptr<Server>> servers_;
  std::size_t next_ = 0;
  int connects_ = 0;
  bool last_tls_ = false;
};

// The request points at the caller's sockaddr_in, which must outlive it.
ConnectRequest To(const sockaddr_in* address, bool tls = false, const char* name = "example.org") {
  ConnectRequest request;
  request.address = reinterpret_cast<const sockaddr*>(address);
  request.address_length = sizeof *address;
  request.tls = tls;
  request.server_name = name;
  request.silence_seconds = 5;
  return request;
}

sockaddr_in Address(const char* dotted, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port must be in network byte order in the address.
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, dotted, &a.sin_addr);
  return a;
}

// One request as the program makes it: connect, send, then wait and read
// until the stream ends or fails, then drop the connection. The bytes read.
std::string Fetch(Transport* transport, const ConnectRequest& to, const std::string& request,
                  std::size_t stop_after = std::string::npos) {
  // Stands for one fetch: markers in angle brackets report a failed connect or send. Dropping the
  // connection at return is what lets the kept transport keep or close it, as the idle counts in
  // the tests show.
  ConnectResult connected = transport->Connect(to);
  if (connected.error != kConnectOk) return "<connect failed>";
  std::unique_ptr<Connection> c = std::move(connected.connection);
  if (c->Send(request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "<send failed>";
  std::string got;
  char buffer[4096];
  // stop_after is checked before each read, so reads of 4 bytes with a limit of 10 stop at 12
  // bytes.
  while (got.size() < stop_after && c->WaitReadable(5) == 1) {
    const ssize_t n = c->Read(buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// kOk carries a body of 5 bytes. The HTTP/1.1 requests matter for chunked answers, because a
// chunked answer to a 1.0 request is not kept.
const std::string kGet = "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
const std::string kHead = "HEAD /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
const std::string kOther = "GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kGet11 = "GET /a HTTP/1.1\r\nHost: example.org\r\nConnection: keep-alive\r\n\r\n";
const std::string kHead11 = "HEAD /a HTTP/1.1\r\nHost: example.org\r\nConnection: keep-alive\r\n\r\n";

// Each case scripts its answer, then kOk on the same connection, plus a second server. If the
// answer is kept, the second fetch reuses server 0. If not, server 0 closes after the answer and
// the second fetch needs server 1.
TEST(KeptConnections, AnswersAreFramedAndKeptOnlyWhenTheirEndIsKnown) {
  struct Case {
    const char* name;
    const std::string& request;
    std::string answer;  // the whole answer, which the caller must get
    bool kept;           // a second request goes on the same connection
  };
  // An answer is kept only when its end is known: by a length (LF-only lines are fine), by having
  // no body (HEAD, 204, 304), or by chunked as the last coding of a 1.1 exchange. An HTTP/1.0
  // answer also needs keep-alive. A 100 answer is passed over first. Close among several tokens,
  // two lengths or coding lines, a length with chunked, a bad length or chunk size, or no status
  // line makes the connection end with its server.
  const Case cases[] = {
      {"length", kGet, kOk, true},
      {"length zero", kGet, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {"bare line ends", kGet, "HTTP/1.1 200 OK\nContent-length:   3\n\nabc", true},
      {"HEAD ends with its head", kHead, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", true},
      {"304 has no body", kGet, "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n", true},
      {"204 has no body", kGet, "HTTP/1.1 204 No Content\r\n\r\n", true},
      {"1.0 that keeps alive", kGet, "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nhi",
       true},
      {"interim answer first", kGet,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
      {"1.0 without keep-alive", kGet, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", false},
      {"no length", kGet, "HTTP/1.1 200 OK\r\n\r\nuntil the end", false},
      {"Connection: close", kGet, "HTTP/1.1 200 OK\r\nConnection: Upgrade, close\r\nContent-Length: 2\r\n\r\nhi",
       false},
      {"chunked", kGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", false},
      {"chunked to HTTP/1.1", kGet11, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
       true},
      {"chunked with extensions and trailers", kGet11,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2;x=y\r\nhi\r\n1\r\n!\r\n0\r\nX-Sum: 3\r\n\r\n", true},
      {"chunked last of two codings", kGet11,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\n\x1f\x8b\x08\r\n0\r\n\r\n", true},
      {"chunked after an interim answer", kGet11,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true},
      {"HEAD answer that says chunked", kHead11, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"chunked not last", kGet11, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nuntil the end", false},
      {"chunked beside a length", kGet11,
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", false},
      {"two coding lines", kGet11,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
      {"bad chunk size", kGet11, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhi\r\n0\r\n\r\n", false},
      {"chunked that closes", kGet11,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
      {"two lengths", kGet, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nhi!", false},
      {"length not a number", kGet, "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nhi", false},
      {"no status line", kGet, "<html>old server</html>", false},
  };
  // Chunks of 1 and 7 bytes make the framing work across split reads. The caller gets the answer
  // byte for byte, chunk lines included.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    for (const Case& c : cases) {
      ScriptedTransport inner(chunk);
      // A connection that is not kept must end where its server closes; one
      // that is kept must end at its framing, with the server still open.
      inner.Add({Exchange{c.answer, c.kept ? kStayOpen : kCloses}, Exchange{kOk, kStayOpen}});
      inner.Add({Exchange{kOk, kStayOpen}});
      KeptAliveTransport kept(&inner);
      const sockaddr_in a = Address("127.0.0.1", 8080);
      EXPECT_EQ(Fetch(&kept, To(&a), c.request), c.answer) << c.name << " chunk " << chunk;
      EXPECT_EQ(Fetch(&kept, To(&a), kGet), kOk) << c.name << " chunk " << chunk;
      EXPECT_EQ(inner.connects(), c.kept ? 1 : 2) << c.name << " chunk " << chunk;
      EXPECT_EQ(inner.server(0)->requests.size(), c.kept ? 2u : 1u) << c.name << " chunk " << chunk;
      EXPECT_EQ(kept.counts().reused, c.kept ? 1 : 0) << c.name;
      // A connection that is not kept must have been closed by the client, not left open.
      EXPECT_TRUE(inner.server(0)->closed || c.kept) << c.name;
    }
  }
}

TEST(KeptConnections, FailedKeptConnectionIsReplacedAndTheRequestSentOnceMore) {
  struct Case {
    const char* name;
    Exchange second;  // what the kept connection does with the second request
  };
  const Case cases[] = {
      {"reset before any byte", Exchange{"", kResets}},
      {"closed before any byte", Exchange{"", kCloses}},
      {"send fails", Exchange{"", kResets, true}},
  };
  // Reads of 3 bytes. The second request meets a reset, a close or a failed send before any byte
  // arrives. The transport then connects anew, sends the same request there once, counts one
  // repeat and closes the failed connection.
  for (const Case& c : cases) {
    ScriptedTransport inner(3);
    inner.Add({Exchange{kOk, kStayOpen}, c.second});
    ScriptedTransport::Server* fresh = inner.Add({Exchange{kOk, kStayOpen}});
    KeptAliveTransport kept(&inner);
    const sockaddr_in a = Address("127.0.0.1", 8080);
    EXPECT_EQ(Fetch(&kept, To(&a), kGet), kOk) << c.name;
    EXPECT_EQ(Fetch(&kept, To(&a), kOther), kOk) << c.name;
    EXPECT_EQ(inner.connects(), 2) << c.name;
    ASSERT_EQ(fresh->requests.size(), 1u) << c.name;
    EXPECT_EQ(fresh->requests[0], kOther) << c.name;
    EXPECT_EQ(kept.counts().repeated, 1) << c.name;
    EXPECT_TRUE(inner.server(0)->closed) << c.name;
    // The new connection is itself kept for the next request.
    EXPECT_EQ(kept.idle(), 1u) << c.name;
    EXPECT_FALSE(fresh->closed) << c.name;
  }
}

TEST(KeptConnections, RequestIsRepeatedAtMostOnceAndOnlyOnAKeptConnection) {
  const sockaddr_in a = Address("127.0.0.1", 8080);
  {
    // The replacement fails as well: the caller sees the failure.
    ScriptedTransport inner;
    // The replacement resets too, so the caller gets nothing. The third server is never reached
    // (two connects), which shows the request is repeated only once.
    inner.Add({Exchange{kOk, kStayOpen}, Exchange{"", kResets}});
    inner.Add({Exchange{"", kResets}});
    inner.Add({Exchange{kOk, kStayOpen}});
    KeptAliveTransport kept(&inner);
    EXPECT_EQ(Fetch(&kept, To(&a), kGet), kOk);
    EXPECT_EQ(Fetch(&kept, To(&a), kGet), "");
    EXPECT_EQ(inner.connects(), 2);
    EXPECT_EQ(kept.counts().repeated, 1);
  }
  {
    // A new connection that fails is not repeated.
    ScriptedTransport inner;
    // A new connection that fails is not repeated: one connect, and the caller gets an empty
    // answer.
    inner.Add({Exchange{"", kResets}});
    inner.Add({Exchange{kOk, kStayOpen}});
    KeptAliveTransport kept(&inner);
    EXPECT_EQ(Fetch(&kept, To(&a), kGet), "");
    EXPECT_EQ(inner.connects(), 1);
  }
  {
    // A kept connection that fails after its answer started is not
    // repeated: the part that arrived is what the caller gets.
    ScriptedTransport inner;
    // Three of the nine announced body bytes arrive before the reset. The caller keeps them, there
    // is no repeat, and the connection is not kept.
    inner.Add({Exchange{kOk, kStayOpen}, Exchange{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhal", kResets}});
    inner.Add({Exchange{kOk, kStayOpen}});
    KeptAliveTransport kept(&inner);
    EXPECT_EQ(Fetch(&kept, To(&a), kGet), kOk);
    EXPECT_EQ(Fetch(&kept, To(&a), kGet), "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhal");
    EXPECT_EQ(inner.connects(), 1);
    EXPECT_EQ(kept.counts().repeated, 0);
    EXPECT_EQ(kept.idle(), 0u);
  }
}

TEST(KeptConnections, BytesBeyondTheLengthGoToTheCallerUntilCloseAndEndTheConnection) {
  const sockaddr_in a = Address("127.0.0.1", 8080);
  // The body announced is 3 bytes, but "hello and more" follows. Everything up to the server's
  // close reaches the caller, and a connection whose bytes ran past its framing is not kept.
  const std::string surplus = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello and more";
  for (const std::size_t chunk : {std::size_t{2}, std::size_t{1} << 20}) {
    ScriptedTransport inner(chunk);
    inner.Add({Exchange{surplus, kCloses}});
    inner.Add({Exchange{kOk, kStayOpen}});
    KeptAliveTransport kept(&inner);
    EXPECT_EQ(Fetch(&kept, To(&a), kGet), surplus) << chunk;
    EXPECT_EQ(kept.idle(), 0u) << chunk;
    EXPECT_EQ(Fetch(&kept, To(&a), kGet), kOk) << chunk;
    EXPECT_EQ(inner.connects(), 2) << chunk;
  }
}

TEST(KeptConnections, IdleConnectionThatBecameReadableIsDroppedNotReused) {
  // Its server closed it, or sent bytes nobody asked for: either would end
  // up in the next answer.
  const sockaddr_in a = Address("127.0.0.1", 8080);
  ScriptedTransport inner;
  // idle_readable is set after the first answer. At the next connect the transport finds the idle
  // connection readable, closes it and connects anew. Nothing was sent on it, so neither reused
  // nor repeated counts.
  ScriptedTransport::Server* first = inner.Add({Exchange{kOk, kStayOpen}, Exchange{kOk, kStayOpen}});
  inner.Add({Exchange{kOk, kStayOpen}});
  KeptAliveTransport kept(&inner);
  EXPECT_EQ(Fetch(&kept, To(&a), kGet), kOk);
  EXPECT_EQ(kept.idle(), 1u);
  first->idle_readable = true;
  EXPECT_EQ(Fetch(&kept, To(&a), kGet), kOk);
  EXPECT_EQ(inner.connects(), 2);
  EXPECT_TRUE(first->closed);
  EXPECT_EQ(first->requests.size(), 1u);
  EXPECT_EQ(kept.counts().reused, 0);
  EXPECT_EQ(kept.counts().repeated, 0);
}

TEST(KeptConnections, AnswerNotReadToItsEndClosesTheConnection) {
  const sockaddr_in a = Address("127.0.0.1", 8080);
  // With reads of 4 bytes and a stop after 10, the fetch ends at 12 of kOk's bytes. An answer
  // dropped before its end closes the connection instead of keeping it.
  ScriptedTransport inner(4);
  inner.Add({Exchange{kOk, kStayOpen}});
  inner.Add({Exchange{kOk, kStayOpen}});
  KeptAliveTransport kept(&inner);
  EXPECT_EQ(Fetch(&kept, To(&a), kGet, 10), kOk.substr(0, 12));
  EXPECT_TRUE(inner.server(0)->closed);
  EXPECT_EQ(kept.idle(), 0u);
  EXPECT_EQ(Fetch(&kept, To(&a), kGet), kOk);
  EXPECT_EQ(inner.connects(), 2);
}

TEST(KeptConnections, ConnectionsAreKeptPerAddressPortEncryptionAndName) {
  const sockaddr_in a = Address("127.0.0.1", 8080);
  const sockaddr_in other_port = Address("127.0.0.1", 8081);
  const sockaddr_in other_address = Address("127.0.0.2", 8080);
  // Each request differs from the first in one thing only: port, address, TLS or server name. Each
  // needs its own connection, and the third fetch to a still finds the first one kept.
  const ConnectRequest others[] = {To(&other_port), To(&other_address), To(&a, true), To(&a, false, "other.org")};
  for (const ConnectRequest& other : others) {
    ScriptedTransport inner;
    inner.Add({Exchange{kOk, kStayOpen}, Exchange{kOk, kStayOpen}});
    inner.Add({Exchange{kOk, kStayOpen}});
    KeptAliveTransport kept(&inner);
    EXPECT_EQ(Fetch(&kept, To(&a), kGet), kOk);
    EXPECT_EQ(Fetch(&kept, other, kGet), kOk);
    EXPECT_EQ(inner.connects(), 2);
    EXPECT_EQ(Fetch(&kept, To(&a), kGet), kOk);  // the first one, kept
    EXPECT_EQ(inner.connects(), 2);
  }
}

TEST(KeptConnections, IdleConnectionsAreBoundedPerServerAndInAll) {
  ScriptedTransport inner;
  KeptAliveLimits limits;
  limits.per_server = 2;
  limits.total = 3;
  KeptAliveTransport kept(&inner, limits);
  const sockaddr_in a = Address("127.0.0.1", 8080);
  const sockaddr_in b = Address("127.0.0.1", 8081);
  // All five are held open at once, so none is idle when the next connects; each one is scripted,
  // connected, sent and read to its end.
  std::vector<std::unique_ptr<Connection>> open;
  // Three answered connections to one server at the same time, then two
  // to another.
  for (const sockaddr_in* to : {&a, &a, &a, &b, &b}) {
    inner.Add({Exchange{kOk, kStayOpen}});
    ConnectResult r = kept.Connect(To(to));
    ASSERT_EQ(r.error, kConnectOk);
    ASSERT_EQ(r.connection->Send(kGet.data(), kGet.size()), static_cast<ssize_t>(kGet.size()));
    char buffer[64];
    // Reading to the end of each answer leaves every connection fit to keep once it is dropped.
    while (r.connection->WaitReadable(1) == 1 && r.connection->Read(buffer, sizeof buffer) > 0) {
    }
    open.push_back(std::move(r.connection));
  }
  // Dropping the two to b first leaves both idle. After a's three are dropped, three stay idle
  // (servers 1, 2 and 4), within the total of 3 and the limit of 2 for a.
  open.resize(3);  // the two to b end first
  EXPECT_EQ(kept.idle(), 2u);
  open.clear();
  EXPECT_EQ(kept.idle(), 3u);
  // The oldest went first: the first connection to a, then the next oldest
  // when the total was passed.
  EXPECT_TRUE(inner.server(0)->closed);
  EXPECT_TRUE(inner.server(3)->closed);
  EXPECT_FALSE(inner.server(1)->closed);
  EXPECT_FALSE(inner.server(2)->closed);
  EXPECT_FALSE(inner.server(4)->closed);
}

TEST(KeptConnections, ConnectionOutlivingItsTransportIsClosedNotKept) {
  ScriptedTransport inner;
  inner.Add({Exchange{kOk, kStayOpen}});
  std::unique_ptr<Connection> c;
  {
    // The kept transport is destroyed while the request's answer is still unread.
    std::unique_ptr<Transport> kept = MakeKeptAliveTransport(&inner);
    const sockaddr_in a = Address("127.0.0.1", 8080);
    c = kept->Connect(To(&a)).connection;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->Send(kGet.data(), kGet.size()), static_cast<ssize_t>(kGet.size()));
  }
  char buffer[64];
  std::string got;
  // The answer can still be read whole through the connection after its transport is gone.
  for (ssize_t n; c->WaitReadable(1) == 1 && (n = c->Read(buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  EXPECT_EQ(got, kOk);
  // With no transport left to keep it, dropping the connection closes it.
  c.reset();
  EXPECT_TRUE(inner.server(0)->closed);
}

TEST(KeptConnections, ConnectErrorsOfTheInnerTransportPassUnchanged) {
  // No connection scripted: every connect is refused.
  std::unique_ptr<Transport> kept = MakeKeptAliveTransport(std::make_unique<ScriptedTransport>());
  const sockaddr_in a = Address("127.0.0.1", 8080);
  ConnectResult r = kept->Connect(To(&a));
  EXPECT_EQ(r.error, kConnectFailed);
  EXPECT_EQ(r.connection, nullptr);
}

}  // namespace
