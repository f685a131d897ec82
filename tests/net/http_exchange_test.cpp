// Requests sent to the scripted test server on 127.0.0.1, with assertions on
// the exact request text it received.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/http_request_internal.h"
#include "crawlmere/net/http_response.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/resolver.h"
#include "tests/net/net_test_env.h"
#include "tests/net/scripted_server_process.h"

namespace {

// Fixture for requests sent to the scripted loopback server and for request building alone. It
// pins TZ to UTC so that date headers built from local-time readings are predictable.
class ExchangeTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  // Reads the rest of the spool to EOF and rewinds, so ParseResponse can still read it from the
  // start.
  std::string Spooled(UrlRecord* r) {
    std::string text;
    int c;
    while ((c = std::getc(r->Stream)) != EOF) text += static_cast<char>(c);
    std::rewind(r->Stream);
    return text;
  }
  // Expected Host line for the loopback server, always with the port written.
  static std::string Host(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
};

constexpr const char* kAgent = "User-Agent: Crawlmere/3.800 for RedHat Linux\r\n";
// Expected From line, taken from the test environment's settings.
constexpr const char* kFrom = "From: tester@example.org\r\n";

// The simplest exchange: an HTTP/1.0 GET with only the default headers. After it, the socket is
// closed, the byte statistic matches the spool, and the last request time is set.
TEST_F(ExchangeTest, GetSendsTheExactRequestAndSpoolsTheAnswer) {
  std::string body = "<html>hello</html>";
  ScriptedServerProcess server({Route("/a.html").Body(body)});
  ASSERT_GT(server.port(), 0);
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", server.port(), "/a.html");
  std::string expected = "GET /a.html HTTP/1.0\r\nAccept: */*\r\n" + std::string(kAgent) + Host(server.port()) +
                         kFrom + "\r\n";
  // SendRequest's positive result is the number of request bytes it sent.
  EXPECT_EQ(SendRequest(&r, "GET"), static_cast<int>(expected.size()));
  const auto& requests = server.Stop();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], expected);
  std::string spooled = Spooled(&r);
  EXPECT_EQ(r.Length, static_cast<long>(spooled.size()));
  EXPECT_EQ(spooled.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(spooled.substr(spooled.size() - body.size()), body);
  // The socket is released once the answer is spooled, as this HTTP/1.0 exchange closes.
  EXPECT_EQ(r.Socket, nullptr);
  EXPECT_EQ(StatValue(kStatBytes), static_cast<double>(r.Length));
  EXPECT_GT(g_net.last_request_time, 0);
  // ParseResponse(false) reads the rewound spool; CloseConnection then clears Stream.
  EXPECT_EQ(ParseResponse(&r, false), 200);
  CloseConnection(&r);
  EXPECT_EQ(r.Stream, nullptr);
}

// Every optional header at once. A spoofed agent replaces the default User-Agent. Referer goes
// before Host, and If-Modified-Since and authorization follow From.
TEST_F(ExchangeTest, OptionalHeadersAppearInTheirPlaces) {
  ScriptedServerProcess server({Route("/b.html").Body("x")});
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", server.port(), "/b.html");
  r.Referer = "http://127.0.0.1/index.html";
  r.OldTime = 784111777;  // the copy's UTC fields read as local time (here UTC)
  // The flag is what makes OldTime produce an If-Modified-Since line.
  r.Flags |= FLAG_IF_MODIFIED;
  // A configured credential under the realm "area". Binding the starting URL to the test server
  // lets it be sent there.
  TableInsert(kTableCredentials, "\"area\"", "dXNlcjpwYXNz", 2);
  GrantConfigured("dXNlcjpwYXNz", "\"area\"", false);
  BindStartingUrl(("http://127.0.0.1:" + std::to_string(server.port()) + "/").c_str());
  // The record points into the table's stored string, not into a temporary.
  r.Credential = TableFind(kTableCredentials, "\"area\"", 1)->second.c_str();
  DstrSet(kDstrSpoof, "Mozilla/4.0 (compatible)");
  ASSERT_GT(SendRequest(&r, "GET"), 0);
  const auto& requests = server.Stop();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "GET /b.html HTTP/1.0\r\n"
                         "Accept: */*\r\n"
                         "User-Agent: Mozilla/4.0 (compatible)\r\n"
                         "Referer: http://127.0.0.1/index.html\r\n" +
                             Host(server.port()) + kFrom +
                             "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                             "authorization: Basic dXNlcjpwYXNz\r\n"
                             "\r\n");
}

// Through a proxy, the request line carries the absolute URL and the proxy credential comes right
// after it. The Host line names RealServer, not the server that was connected to, and port 80 is
// left out. No server authorization is sent.
TEST_F(ExchangeTest, ProxyGetsTheAbsoluteUrlAndItsOwnCredentialOnly) {
  ScriptedServerProcess proxy({Route("/a.html").Body("via proxy")});
  g_settings.ProxyActive = true;
  g_settings.ProxyHost = "127.0.0.1";
  g_settings.ProxyAddress = inet_addr("127.0.0.1");
  g_settings.ProxyPort = proxy.port();
  TableInsert(kTableProxyCredentials, "\"gate\"", "cHJveHk6cHc=", 2);
  GrantConfigured("cHJveHk6cHc=", "\"gate\"", true);
  // The proxy credential in use is held in g_net, not on the record.
  g_net.current_proxy_credential = TableFind(kTableProxyCredentials, "\"gate\"", 1)->second.c_str();
  UrlRecord r;
  FillRecord(&r, "www.example.org", 80, "/a.html");
  r.RealServer = "example.org";
  ASSERT_GT(SendRequest(&r, "GET"), 0);
  const auto& requests = proxy.Stop();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "GET http://www.example.org/a.html HTTP/1.0\r\n"
                         "Proxy-authorization: Basic cHJveHk6cHc=\r\n"
                         "Accept: */*\r\n" +
                             std::string(kAgent) + "Host: example.org\r\n" + kFrom + "\r\n");
}

// The first HEAD gets 501 (Times(1) serves that route once), so ProbeUrl retries with GET. The
// second route serves the body, and the probe reports 200.
TEST_F(ExchangeTest, HeadNotImplementedIsRetriedAsGetReadLikeHead) {
  ScriptedServerProcess server({Route("/x").Status(501).Times(1), Route("/x").Body("whole body")});
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", server.port(), "/x");
  EXPECT_EQ(ProbeUrl(&r), 200);
  const auto& requests = server.Stop();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "HEAD /x HTTP/1.0");
  EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "GET /x HTTP/1.0");
}

// Each URL draws one 401 and no retry without a credential, giving -401. credentials_asked stays
// at one over both URLs of the same realm.
TEST_F(ExchangeTest, ChallengeInAnUnattendedRunEndsWithMinus401AfterOneRequest) {
  std::vector<ScriptedRoute> routes = {
      Route("/s1").Status(401).Header("WWW-Authenticate", "Basic realm=\"area\""),
      Route("/s2").Status(401).Header("WWW-Authenticate", "Basic realm=\"area\"")};
  ScriptedServerProcess server(routes);
  UrlRecord first, second;
  FillRecord(&first, "127.0.0.1", server.port(), "/s1");
  FillRecord(&second, "127.0.0.1", server.port(), "/s2");
  EXPECT_EQ(ProbeUrl(&first), -401);
  EXPECT_EQ(ProbeUrl(&second), -401);
  EXPECT_EQ(g_net.credentials_asked, 1);
  const auto& requests = server.Stop();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& request : requests) EXPECT_EQ(request.find("authorization"), std::string::npos);
}

// The first request goes without authorization. The 401 names the realm "area", and the retry then
// sends the configured credential.
TEST_F(ExchangeTest, ConfiguredCredentialAnswersTheChallenge) {
  TableInsert(kTableCredentials, "\"area\"", "dXNlcjpwYXNz", 2);
  std::vector<ScriptedRoute> routes = {
      Route("/s").Status(401).Header("WWW-Authenticate", "Basic realm=\"area\"").Times(1),
      Route("/s").Body("secret")};
  ScriptedServerProcess server(routes);
  BindStartingUrl(("http://127.0.0.1:" + std::to_string(server.port()) + "/").c_str());
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", server.port(), "/s");
  EXPECT_EQ(ProbeUrl(&r), 200);
  const auto& requests = server.Stop();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].find("authorization"), std::string::npos);
  EXPECT_NE(requests[1].find("\r\nauthorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
}

TEST_F(ExchangeTest, ConfiguredCredentialIsNotSentOutsideTheHostRestriction) {
  TableInsert(kTableCredentials, "\"area\"", "dXNlcjpwYXNz", 2);
  DstrSet(kDstrHostRestriction, "www.example.org");
  g_settings.HostRestrictionPort = 80;
  std::vector<ScriptedRoute> routes = {
      Route("/s").Status(401).Header("WWW-Authenticate", "Basic realm=\"area\"")};
  ScriptedServerProcess server(routes);
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", server.port(), "/s");
  EXPECT_EQ(ProbeUrl(&r), -401);
  const auto& requests = server.Stop();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("authorization"), std::string::npos);
  // The configured credential stays for the server it is meant for.
  EXPECT_EQ(TableFind(kTableCredentials, "\"area\"", 1)->second, "dXNlcjpwYXNz");
  EXPECT_EQ(g_net.credentials_asked, 0);
}

// A 407 naming the realm "gate" is answered with the configured proxy credential on a second
// request. That request is a HEAD, since this is a probe. With RealServer unset, Host names the
// server itself.
TEST_F(ExchangeTest, ProxyChallengeIsAnsweredWithTheConfiguredProxyCredential) {
  TableInsert(kTableProxyCredentials, "\"gate\"", "cHJveHk6cHc=", 2);
  std::vector<ScriptedRoute> routes = {
      Route("/a.html").Status(407).Header("Proxy-Authenticate", "Basic realm=\"gate\"").Times(1),
      Route("/a.html").Body("through")};
  ScriptedServerProcess proxy(routes);
  g_settings.ProxyActive = true;
  g_settings.ProxyHost = "127.0.0.1";
  g_settings.ProxyAddress = inet_addr("127.0.0.1");
  g_settings.ProxyPort = proxy.port();
  UrlRecord r;
  FillRecord(&r, "www.example.org", 80, "/a.html");
  EXPECT_EQ(ProbeUrl(&r), 200);
  const auto& requests = proxy.Stop();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].find("authorization"), std::string::npos);
  EXPECT_EQ(requests[1], "HEAD http://www.example.org/a.html HTTP/1.0\r\n"
                         "Proxy-authorization: Basic cHJveHk6cHc=\r\n"
                         "Accept: */*\r\n" +
                             std::string(kAgent) + "Host: www.example.org\r\n" + kFrom + "\r\n");
}

// A 401 without a WWW-Authenticate header gives no realm to look up, so the probe stops after one
// request.
TEST_F(ExchangeTest, ChallengeWithoutRealmIsNotRepeatedForEver) {
  ScriptedServerProcess server({Route("/s").Status(401)});
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", server.port(), "/s");
  EXPECT_EQ(ProbeUrl(&r), -401);
  EXPECT_EQ(server.Stop().size(), 1u);
}

// A one-second silence limit against a body delayed five seconds. The head must be kept and the
// late body absent, and the timeout logged to both channels.
TEST_F(ExchangeTest, SilentServerIsAbandonedKeepingWhatArrived) {
  // Nonzero override in 1..120 replaces the product limit; see TransferSilenceLimit below.
  g_settings.TransferSilenceOverride = 1;
  ScriptedServerProcess server({Route("/slow").Body("late body").BodyDelay(5)});
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", server.port(), "/slow");
  ASSERT_GT(SendRequest(&r, "GET"), 0);
  std::string spooled = Spooled(&r);
  EXPECT_EQ(spooled.find("late body"), std::string::npos);
  EXPECT_EQ(spooled.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(r.Length, static_cast<long>(spooled.size()));
  EXPECT_NE(LocalLog().find("<br><font color=red>*** Connection timed out.</font>\n"), std::string::npos);
  EXPECT_NE(RemoteLog().find("*** Connection timed out."), std::string::npos);
}

// 200000 bytes, cycling through a..z. After ParseResponse the stream is positioned at the body's
// first byte, so the rest of the stream equals the body.
TEST_F(ExchangeTest, LargeBodyArrivesWhole) {
  std::string body;
  for (int i = 0; i < 200000; ++i) body += static_cast<char>('a' + i % 26);
  ScriptedServerProcess server({Route("/big.bin").Body(body)});
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", server.port(), "/big.bin");
  ASSERT_GT(SendRequest(&r, "GET"), 0);
  EXPECT_EQ(ParseResponse(&r, false), 200);
  std::string rest;
  int c;
  while ((c = std::getc(r.Stream)) != EOF) rest += static_cast<char>(c);
  EXPECT_EQ(rest, body);
}

// The port comes from a server destroyed at the end of the block, so nothing is expected to listen
// there when the request is sent.
TEST_F(ExchangeTest, RefusedConnectionIsReportedWithAddressAndPort) {
  int port;
  {
    ScriptedServerProcess gone(std::vector<ScriptedRoute>{});
    port = gone.port();
  }
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", port, "/a.html");
  // A refused connection returns -1, leaves no socket and logs the host, its address and the port.
  EXPECT_EQ(SendRequest(&r, "GET"), -1);
  EXPECT_EQ(r.Socket, nullptr);
  std::string line = "<br><font color=RED>  *** Unable to connect to host: 127.0.0.1 (127.0.0.1) on port " +
                     std::to_string(port) + "</font>\n";
  EXPECT_NE(LocalLog().find(line), std::string::npos) << LocalLog();
  EXPECT_NE(RemoteLog().find(line), std::string::npos);
}

// A server entry marked kUnresolved makes Connect fail and log without another lookup.
TEST_F(ExchangeTest, PreviouslyUnresolvedServerFailsAtOnce) {
  TableInsert(kTableServers, "nowhere.invalid", nullptr, kUnresolved);
  UrlRecord r;
  FillRecord(&r, "nowhere.invalid", 80, "/");
  EXPECT_EQ(Connect(&r), -1);
  EXPECT_NE(LocalLog().find("<br><B>Previously unresolved host: nowhere.invalid</B>\n"), std::string::npos);
}

// Request building without a server.

struct MethodCase {
  // Value put in kDstrLocalPath for the case.
  const char* local_path;
  // NewFile of the record, the local file the answer would be stored in.
  const char* file;
  int flags;
  const char* method;
  const char* request_line;
  // Expected BuildRequest result, true when the answer is to be read like a HEAD answer.
  bool head;
};

TEST_F(ExchangeTest, MethodFollowsTheRecordAndTheSettings) {
  const MethodCase cases[] = {
      {"/m", "/m/a/b.gif", 0, "GET", "GET /p HTTP/1.0", false},
      {"", "/m/a/b.gif", 0, "GET", "HEAD /p HTTP/1.0", true},
      {"", "/m/a/README", 0, "GET", "HEAD /p HTTP/1.0", true},
      {"", "/m/a/b.html", 0, "GET", "GET /p HTTP/1.0", false},
      {"", "/m/a/b.ASP", 0, "GET", "GET /p HTTP/1.0", false},
      {"/m", "/m/a/b.html", FLAG_CHECK_ONLY, "GET", "HEAD /p HTTP/1.0", true},
      {"/m", "/m/a/b.html", 0, "_HEAD_", "GET /p HTTP/1.0", true},
      {"/m", "/m/a/b.html", 0, "HEAD", "HEAD /p HTTP/1.0", true},
      {"/m", "/m/a/b.html", 0, "head", "head /p HTTP/1.0", true},
  };
  for (const MethodCase& c : cases) {
    // The local path lives in a global dstr and is rewritten for each case.
    DstrSet(kDstrLocalPath, c.local_path);
    UrlRecord r;
    FillRecord(&r, "example.org", 80, "/p");
    r.NewFile = c.file;
    r.Flags = c.flags;
    EXPECT_EQ(BuildRequest(&r, kDstrRequest, c.method), c.head) << c.file << " " << c.method;
    std::string text = DstrText(kDstrRequest);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), c.request_line) << c.file << " " << c.method;
    // Port 80 is not written.
    EXPECT_NE(text.find("\r\nHost: example.org\r\n"), std::string::npos);
  }
}

// "Connection: keep-alive" appears only with KeepAlive set, and as the last header before the
// blank line.
TEST_F(ExchangeTest, KeepAliveAsksForAKeptConnectionLastAndOnlyWhenSet) {
  for (const bool keep : {false, true}) {
    g_settings.KeepAlive = keep;
    UrlRecord r;
    FillRecord(&r, "example.org", 8080, "/p");
    r.Referer = "http://example.org/";
    (void)BuildRequest(&r, kDstrRequest, "GET");
    EXPECT_EQ(std::string(DstrText(kDstrRequest)),
              std::string("GET /p HTTP/1.0\r\nAccept: */*\r\n") + kAgent +
                  "Referer: http://example.org/\r\nHost: example.org:8080\r\n" + kFrom +
                  (keep ? "Connection: keep-alive\r\n" : "") + "\r\n")
        << keep;
  }
}

// A typed credential (table value 1) is granted to a.example.org:8080. It is sent only there: the
// server name is compared without case, and the port must match.
TEST_F(ExchangeTest, TypedCredentialGoesOnlyToTheServerAndPortThatAsked) {
  TableInsert(kTableCredentials, "\"area\"", "dHlwZWQ6cHc=", 1);
  const char* credential = TableFind(kTableCredentials, "\"area\"", 1)->second.c_str();
  UrlRecord asked;
  FillRecord(&asked, "a.example.org", 8080, "/");
  GrantTyped(credential, &asked);
  struct Case {
    const char* server;
    int port;
    bool sent;
  } cases[] = {{"a.example.org", 8080, true}, {"A.Example.ORG", 8080, true}, {"a.example.org", 80, false},
               {"b.example.org", 8080, false}};
  for (const Case& c : cases) {
    UrlRecord r;
    FillRecord(&r, c.server, c.port, "/");
    r.Credential = credential;
    (void)BuildRequest(&r, kDstrRequest, "GET");
    std::string text = DstrText(kDstrRequest);
    EXPECT_EQ(text.find("authorization: Basic dHlwZWQ6cHc=\r\n") != std::string::npos, c.sent) << c.server << c.port;
  }
}

// A credential configured with a URL is allowed only for that URL's server and port.
TEST_F(ExchangeTest, CredentialNamedByUrlGoesOnlyToThatServer) {
  GrantConfigured("dXJsOnB3", "http://a.example.org:8080/private/", false);
  struct Case {
    const char* server;
    int port;
    bool allowed;
  } cases[] = {{"a.example.org", 8080, true}, {"a.example.org", 80, false}, {"evil.example.org", 8080, false}};
  for (const Case& c : cases) {
    UrlRecord r;
    FillRecord(&r, c.server, c.port, "/");
    EXPECT_EQ(CredentialAllowed(&r, "dXJsOnB3"), c.allowed) << c.server << c.port;
  }
  // A proxy credential is never a server credential.
  GrantConfigured("cHJveHk6cHc=", "\"gate\"", true);
  // The server and port match the URL grant above, so only the proxy flag refuses it.
  UrlRecord r;
  FillRecord(&r, "a.example.org", 8080, "/");
  EXPECT_FALSE(CredentialAllowed(&r, "cHJveHk6cHc="));
}

// kNoCredential is never written as authorization, even when it is granted and set on the record.
TEST_F(ExchangeTest, NoCredentialPlaceholderIsNeverSent) {
  UrlRecord r;
  FillRecord(&r, "example.org", 80, "/");
  r.Credential = kNoCredential;
  GrantConfigured(kNoCredential, "\"area\"", false);
  (void)BuildRequest(&r, kDstrRequest, "GET");
  EXPECT_EQ(std::string(DstrText(kDstrRequest)).find("authorization"), std::string::npos);
}

// End of a head in a HEAD answer.

TEST(HeadEnd, NeedsMoreThanTwoEarlierBytesOrALongHead) {
  // earlier is how many head bytes came before this chunk. expected is the index of the newline
  // that ends the blank line, or -1. In "HTTP/1.0 200 OK\r\n\r\nbody" that index is 18. A long
  // head, more than 24576 earlier bytes, ends at the first line end.
  struct Case {
    const char* chunk;
    long earlier;
    long expected;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nbody", 0, -1},  // the first chunk never ends a head
      {"HTTP/1.0 200 OK\r\n\r\nbody", 2, -1},
      {"HTTP/1.0 200 OK\r\n\r\nbody", 3, 18},
      {"X: y\n\nz", 100, 5},
      {"X: y\r\nZ: w\r\n", 24577, 5},  // a long head ends at any line end
      {"X: y\r\nZ: w\r\n", 24576, -1},
  };
  // A fresh line-end count per case, so no case sees another's state.
  for (const Case& c : cases) {
    int line_ends = 0;
    EXPECT_EQ(HeadEndInChunk(c.chunk, static_cast<long>(std::char_traits<char>::length(c.chunk)), c.earlier,
                             &line_ends),
              c.expected)
        << c.chunk << " " << c.earlier;
  }
  // The count of line ends carries over from one chunk to the next.
  int line_ends = 0;
  // Ends with a line end and returns -1, but the count is left in line_ends.
  EXPECT_EQ(HeadEndInChunk("abc\r\n", 5, 10, &line_ends), -1);
  // The carried count makes the "\r\n" at the start complete the blank line, so the head ends at
  // index 1.
  EXPECT_EQ(HeadEndInChunk("\r\nbody", 6, 15, &line_ends), 1);
}

// The limit is 120 seconds unless the override lies in 1..120. Zero, negative and larger values
// fall back to 120.
TEST(TransferSilenceLimit, ProductLimitUnlessAValidTestOverride) {
  struct Case {
    int override_seconds;
    int expected;
  };
  const Case cases[] = {{0, 120}, {-5, 120}, {1, 1}, {7, 7}, {120, 120}, {121, 120}, {100000, 120}};
  for (const Case& c : cases) EXPECT_EQ(TransferSilenceLimit(c.override_seconds), c.expected) << c.override_seconds;
}

// ReadTestSilenceOverride reads kTestSilenceVariable into g_settings.TransferSilenceOverride. Only
// plain digits within range change the limit: "3s", "x", "-2" and "999" all leave it at 120.
TEST(TransferSilenceLimit, TestVariableIsReadAtStartUp) {
  struct Case {
    const char* text;  // nullptr: the variable is not set
    int expected_limit;
  };
  const Case cases[] = {{nullptr, 120}, {"3", 3}, {"", 120}, {"3s", 120}, {"x", 120}, {"-2", 120}, {"999", 120}};
  for (const Case& c : cases) {
    if (c.text == nullptr) {
      unsetenv(kTestSilenceVariable);
    } else {
      setenv(kTestSilenceVariable, c.text, 1);
    }
    ReadTestSilenceOverride();
    EXPECT_EQ(TransferSilenceLimit(g_settings.TransferSilenceOverride), c.expected_limit)
        << (c.text != nullptr ? c.text : "(unset)");
  }
  // Unsetting the variable and rereading brings the override back to 0, so later tests run with
  // the product limit.
  unsetenv(kTestSilenceVariable);
  ReadTestSilenceOverride();
  EXPECT_EQ(g_settings.TransferSilenceOverride, 0);
}

}  // namespace

// With Https on, a credential typed for an https: URL is sent only over https:, even to the same
// server and port. A configured grant for an https: URL is likewise refused over http:.
TEST_F(ExchangeTest, CredentialGivenOverHttpsIsNeverSentOverHttp) {
  g_settings.Https = true;
  TableInsert(kTableCredentials, "\"vault\"", "c2VjdXJlOnB3", 1);
  const char* credential = TableFind(kTableCredentials, "\"vault\"", 1)->second.c_str();
  UrlRecord asked;
  FillRecord(&asked, "a.example.org", 8443, "/");
  // The service recorded at grant time is what later requests are compared with.
  asked.Service = "https:";
  GrantTyped(credential, &asked);
  GrantConfigured("dXJsOnB3", "https://a.example.org:8443/private/", false);
  struct Case {
    const char* service;
    bool sent;
  } cases[] = {{"https:", true}, {"http:", false}};
  for (const Case& c : cases) {
    UrlRecord r;
    FillRecord(&r, "a.example.org", 8443, "/");
    r.Service = c.service;
    r.Credential = credential;
    (void)BuildRequest(&r, kDstrRequest, "GET");
    std::string text = DstrText(kDstrRequest);
    EXPECT_EQ(text.find("authorization: Basic c2VjdXJlOnB3\r\n") != std::string::npos, c.sent) << c.service;
    EXPECT_EQ(CredentialAllowed(&r, "dXJsOnB3"), c.sent) << c.service;
  }
}

// Port 443 is left out of Host only for https:. Port 80 is written under https:, and 443 under
// http:.
TEST_F(ExchangeTest, HttpsHostLineLeavesOutPort443) {
  g_settings.Https = true;
  struct Case {
    const char* service;
    int port;
    const char* host_line;
  } cases[] = {{"https:", 443, "\r\nHost: example.org\r\n"},
               {"https:", 80, "\r\nHost: example.org:80\r\n"},
               {"http:", 443, "\r\nHost: example.org:443\r\n"}};
  for (const Case& c : cases) {
    UrlRecord r;
    FillRecord(&r, "example.org", c.port, "/");
    r.Service = c.service;
    (void)BuildRequest(&r, kDstrRequest, "GET");
    EXPECT_NE(std::string(DstrText(kDstrRequest)).find(c.host_line), std::string::npos) << c.service << c.port;
  }
}

// The request composed for sending ahead is the one BuildRequest makes, and
// composing it changes nothing on the record.
TEST_F(ExchangeTest, ComposedRequestIsTheBuiltOneAndLeavesTheRecordAlone) {
  // One typed credential and a Referer give ComposeRequest the same inputs BuildRequest has.
  TableInsert(kTableCredentials, "\"area\"", "dHlwZWQ6cHc=", 1);
  const char* credential = TableFind(kTableCredentials, "\"area\"", 1)->second.c_str();
  UrlRecord r;
  FillRecord(&r, "a.example.org", 8080, "/p");
  GrantTyped(credential, &r);
  r.Credential = credential;
  r.Referer = "http://a.example.org:8080/";
  for (const char* method : {"GET", "HEAD", "_HEAD_"}) {
    // A marker value in r.Sent shows whether composing touched the record.
    r.Sent = std::make_unique<SentCredentials>(SentCredentials{"before", ""});
    std::string composed;
    SentCredentials sent;
    // ComposeRequest writes the text and the credentials it would send into its own outputs.
    // r.Sent keeps "before" until BuildRequest runs, and BuildRequest then stores the sent
    // credential there.
    const bool head = ComposeRequest(&r, method, &composed, &sent);
    ASSERT_NE(r.Sent, nullptr) << method;
    EXPECT_EQ(r.Sent->server, "before") << method;
    EXPECT_EQ(sent.server, "dHlwZWQ6cHc=") << method;
    EXPECT_EQ(BuildRequest(&r, kDstrRequest, method), head) << method;
    // The composed text must equal, byte for byte, what BuildRequest leaves in kDstrRequest for
    // the same method.
    EXPECT_EQ(composed, DstrText(kDstrRequest)) << method;
    ASSERT_NE(r.Sent, nullptr) << method;
    EXPECT_EQ(r.Sent->server, "dHlwZWQ6cHc=") << method;
  }
}
