/*
 * Tests ParseResponse and ReadDelimited. ParseResponse reads an HTTP answer's head from a record's
 * stream, returns a status, fills the record (content type, server, time, credential), and writes
 * to the logs, the server file, the shared tables and the status program. Each test fills a record
 * with FillRecord, puts the answer into a temporary stream with GiveStream, then calls
 * ParseResponse(record, report) and checks the result, where the stream was left and the shared
 * state. The report argument decides whether a broken transfer is logged and the status program is
 * fed. ReadDelimited is tested on its own, first from a stream and then from a socket.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "crawlmere/platform/http2_pool.h"
#include "crawlmere/apps/applications.h"
#include "crawlmere/apps/apps_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/http_response.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/platform/posix_transport.h"
#include "tests/net/net_test_env.h"

namespace {

// A record whose stream holds the given bytes, positioned at the start.
void GiveStream(UrlRecord* r, const std::string& bytes) {
  // A temporary file stands in for the received bytes, and the rewind puts the reader at the first
  // byte, as a fresh answer would be. The ASSERT only leaves this helper, so a null stream fails
  // the test while the caller goes on.
  r->Stream = std::tmpfile();
  ASSERT_NE(r->Stream, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), r->Stream);
  std::rewind(r->Stream);
}

// Reads from the current position to the end of the stream, so tests can see exactly where
// ParseResponse stopped: after the head, with the body untouched.
std::string Rest(UrlRecord* r) {
  std::string rest;
  int c;
  while ((c = std::getc(r->Stream)) != EOF) rest += static_cast<char>(c);
  return rest;
}

class ResponseTest : public NetTest {};

// The protocol name is matched without regard to case, and a missing reason phrase still gives the
// code. A head with no status line, or an empty stream, gives 404.
TEST_F(ResponseTest, StatusLineGivesTheStatus) {
  struct Case {
    const char* head;
    int status;
  } cases[] = {
      {"HTTP/1.0 304 Not Modified\r\n\r\n", 304},
      {"HTTP/1.1 200 OK\r\n\r\n", 200},
      {"http/1.0 404 Not Found\r\n\r\n", 404},
      {"HTTP/1.0 500\r\n\r\n", 500},
      {"Content-Type: text/html\r\n\r\n", 404},  // no status line
      {"", 404},
  };
  // Each case gets a fresh record and stream, so nothing from one head carries into the next.
  for (const Case& c : cases) {
    UrlRecord r;
    FillRecord(&r, "example.org", 80, "/a.html");
    GiveStream(&r, c.head);
    EXPECT_EQ(ParseResponse(&r, false), c.status) << c.head;
  }
}

TEST_F(ResponseTest, HeadersSetContentServerTypeAndTime) {
  UrlRecord r;
  FillRecord(&r, "example.org", 80, "/a.html");
  // TimeZoneOffset 0 and TZ=UTC0 make the Last-modified date convert with no local offset, so the
  // expected 784111777 is that date counted in seconds since 1970 UTC. Both settings must be in
  // place before ParseResponse runs.
  g_settings.TimeZoneOffset = 0;
  GiveStream(&r,
             "HTTP/1.0 200 OK\r\n"
             "Content-Type:   text/html; charset=ISO-8859-1\r\n"
             "Server: Apache/1.3.0\r\n"
             "Last-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
             "\r\n"
             "<html>body</html>");
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(ParseResponse(&r, false), 200);
  // The spaces after the colon are dropped, while the charset parameter stays part of the content
  // type.
  EXPECT_STREQ(r.Content, "text/html; charset=ISO-8859-1");
  EXPECT_STREQ(r.ServerType, "Apache/1.3.0");
  EXPECT_EQ(r.Time, 784111777);
  // The stream stands at the first byte of the body.
  EXPECT_EQ(Rest(&r), "<html>body</html>");
}

// A document whose body ends before the length its head announced was cut
// short on the way: the transfer is marked broken and the logs say so. A
// body that is whole (or longer), an answer without a length, a HEAD answer,
// an answer that is not a document and a probe are not.
TEST_F(ResponseTest, BodyShorterThanAnnouncedIsABrokenTransfer) {
  const std::string broken = "<br><font color=red>*** Broken transfer: 5 of 100 bytes received.  Document not saved.</font>\n";
  struct Case {
    const char* answer;
    int flags;  // set before the answer is read
    bool report;
    bool is_broken;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort", 0, true, true},
      {"HTTP/1.0 206 Partial\r\ncontent-length:100\r\n\r\nshort", 0, true, true},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nshort", 0, true, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nshort", 0, true, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: many\r\n\r\nshort", 0, true, false},
      {"HTTP/1.0 200 OK\r\n\r\nshort", 0, true, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", FLAG_HEAD_ANSWER, true, false},
      {"HTTP/1.0 304 Not Modified\r\nContent-Length: 100\r\n\r\n", 0, true, false},
      {"HTTP/1.0 404 Not Found\r\nContent-Length: 100\r\n\r\nshort", 0, true, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort", 0, false, false},
  };
  // The cases go in order: a 100-byte length with a 5-byte body is broken, including under status
  // 206 with a lowercase, unspaced header. Lengths of 5 or 3 are met, and "many" is no length. A
  // HEAD answer, a 304, a 404 and a call with report false are never marked broken.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    UrlRecord r;
    FillRecord(&r, "example.org", 80, "/a.html");
    r.Flags |= c.flags;
    GiveStream(&r, c.answer);
    // The log is compared with a snapshot taken before the call, so only the line this call adds
    // is checked.
    const std::string log_before = LocalLog();
    (void)ParseResponse(&r, c.report);
    EXPECT_EQ((r.Flags & FLAG_BROKEN_TRANSFER) != 0, c.is_broken);
    EXPECT_EQ(LocalLog(), log_before + (c.is_broken ? broken : ""));
    // The stream still stands at the first byte of the body.
    if (std::strstr(c.answer, "short") != nullptr) {
      EXPECT_EQ(Rest(&r), "short");
    }
  }
}

// A transfer that ended in a failed read is broken unless the answer's
// announced length was met before it: without a length nothing tells that
// the document is whole, and a HEAD answer's read stops at the end of its
// head, so a failure cut the head. Only documents of a crawl retrieval
// count, as for a short body.
TEST_F(ResponseTest, FailedReadBeforeTheAnswerWasWholeIsABrokenTransfer) {
  // Only the common start of the line; the reason and its ending are added per case when the
  // expected line is built.
  const std::string broken = "<br><font color=red>*** Broken transfer: ";
  struct Case {
    const char* answer;
    int flags;  // set before the answer is read, FLAG_READ_FAILED added
    bool report;
    const char* why;  // none: not broken
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nshort", 0, true, "connection reset after 5 bytes of the body"},
      {"HTTP/1.0 203 Other\r\n\r\nshort", 0, true, "connection reset after 5 bytes of the body"},
      {"HTTP/1.0 200 OK\r\nContent-Length: many\r\n\r\nshort", 0, true,
       "connection reset after 5 bytes of the body"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort", 0, true, "5 of 100 bytes received"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nshort", 0, true, nullptr},
      {"HTTP/1.0 200 OK\r\nContent-Len", FLAG_HEAD_ANSWER, true, "connection reset after 0 bytes of the body"},
      {"HTTP/1.0 304 Not Modified\r\n\r\n", 0, true, nullptr},
      {"HTTP/1.0 404 Not Found\r\n\r\nshort", 0, true, nullptr},
      {"HTTP/1.0 200 OK\r\n\r\nshort", 0, false, nullptr},
      {"HTTP/1.0 200 OK\r\n\r\nshort", FLAG_BROKEN_TRANSFER, true, nullptr},  // reported once
  };
  // FLAG_READ_FAILED and ECONNRESET are set in every case, which gives the "connection reset"
  // wording. A cut HEAD answer reports 0 body bytes. A met length of 5 is whole. In the last case
  // the record is already marked, so the flag stays set and no second line is written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    UrlRecord r;
    FillRecord(&r, "example.org", 80, "/a.html");
    r.Flags |= c.flags | FLAG_READ_FAILED;
    g_net.transfer_read_error = ECONNRESET;
    GiveStream(&r, c.answer);
    const std::string log_before = LocalLog();
    (void)ParseResponse(&r, c.report);
    const bool marked = (c.flags & FLAG_BROKEN_TRANSFER) != 0;
    // A mark set before the call stays set, so the expected flag is a reason or that earlier mark.
    EXPECT_EQ((r.Flags & FLAG_BROKEN_TRANSFER) != 0, c.why != nullptr || marked);
    const std::string line = c.why != nullptr ? broken + c.why + ".  Document not saved.</font>\n" : "";
    EXPECT_EQ(LocalLog(), log_before + line);
  }
}

// An HTTP/2 answer reaches the reader as an HTTP/1.x head ("HTTP/2 200",
// no reason phrase); a stream that ended early says how in its line.
TEST_F(ResponseTest, FailedReadOfAnHttp2AnswerSaysHowItsStreamEnded) {
  // Each Http2End becomes the read error through Http2ReadError. A lost connection reads like
  // ECONNRESET, and the others name the HTTP/2 cause, each followed by the 5 body bytes received.
  struct Case {
    Http2End end;
    const char* why;
  } cases[] = {
      {kHttp2Reset, "HTTP/2 stream reset by the server after 5 bytes of the body"},
      {kHttp2BadAnswer, "HTTP/2 protocol error after 5 bytes of the body"},
      {kHttp2HeadTooLarge, "HTTP/2 header list too large after 5 bytes of the body"},
      {kHttp2ConnectionLost, "connection reset after 5 bytes of the body"},
      {kHttp2Refused, "HTTP/2 stream refused twice after 5 bytes of the body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    UrlRecord r;
    FillRecord(&r, "example.org", 443, "/a.html");
    r.Flags |= FLAG_READ_FAILED;
    g_net.transfer_read_error = Http2ReadError(c.end);
    GiveStream(&r, "HTTP/2 200\r\nContent-Type: text/html\r\nEtag: \"v\"\r\n\r\nshort");
    const std::string log_before = LocalLog();
    // The failed read does not change the status or the content type taken from the head; only the
    // log records the break.
    EXPECT_EQ(ParseResponse(&r, true), 200);
    EXPECT_STREQ(r.Content, "text/html");
    EXPECT_EQ(LocalLog(), log_before + "<br><font color=red>*** Broken transfer: " + c.why +
                              ".  Document not saved.</font>\n");
  }
}

// The two header names differ only in case, and both records end up holding the same pointer. The
// pointer equality at the end shows that a content type is stored once in a shared table rather
// than per record.
TEST_F(ResponseTest, ContentTypeIsSharedThroughTheTable) {
  UrlRecord a, b;
  FillRecord(&a, "example.org", 80, "/a.html");
  FillRecord(&b, "example.org", 80, "/b.html");
  GiveStream(&a, "HTTP/1.0 200 OK\r\nContent-type: image/gif\r\n\r\n");
  GiveStream(&b, "HTTP/1.0 200 OK\r\ncontent-TYPE: image/gif\r\n\r\n");
  (void)ParseResponse(&a, false);
  (void)ParseResponse(&b, false);
  EXPECT_STREQ(a.Content, "image/gif");
  EXPECT_EQ(a.Content, b.Content);
}

// Three records. a is new and has two Server lines, so only the first is written and its flag is
// cleared. b is new with no Server line and gets "no information provided". c is not new and
// writes nothing, so the file holds exactly two lines.
TEST_F(ResponseTest, NewServerGetsOneServerFileLine) {
  UrlRecord a;
  FillRecord(&a, "example.org", 80, "/a.html");
  a.Flags |= FLAG_NEW_SERVER;
  GiveStream(&a, "HTTP/1.0 200 OK\r\nServer: Apache/1.3.0\r\nServer: Other\r\n\r\n");
  (void)ParseResponse(&a, false);
  EXPECT_EQ(a.Flags & FLAG_NEW_SERVER, 0);
  UrlRecord b;
  FillRecord(&b, "quiet.example.org", 80, "/");
  b.Flags |= FLAG_NEW_SERVER;
  GiveStream(&b, "HTTP/1.0 200 OK\r\n\r\n");
  (void)ParseResponse(&b, false);
  UrlRecord c;  // not new: no line
  FillRecord(&c, "example.org", 80, "/c.html");
  GiveStream(&c, "HTTP/1.0 200 OK\r\nServer: Apache/1.3.0\r\n\r\n");
  (void)ParseResponse(&c, false);
  EXPECT_EQ(ServerFile(),
            "example.org  Server: Apache/1.3.0\n"
            "quiet.example.org  no information provided\n");
}

TEST_F(ResponseTest, ShortLineEndsTheHeadersEarly) {
  UrlRecord r;
  FillRecord(&r, "example.org", 80, "/a.html");
  // The line "abc" ends the header reading, so the Content-Type line after it is never read. The
  // content type stays empty and the stream stands at that next line.
  GiveStream(&r, "HTTP/1.0 200 OK\r\nabc\r\nContent-Type: text/plain\r\n\r\nbody");
  EXPECT_EQ(ParseResponse(&r, false), 200);
  EXPECT_STREQ(r.Content, "");
  EXPECT_EQ(Rest(&r), "Content-Type: text/plain\r\n\r\nbody");
}

TEST_F(ResponseTest, RedirectionIsNotFollowedForRobotsOrWhileAdmitting) {
  // Variant 0 asks for robots.txt and variant 1 is admitting; both get a 302, which is returned as
  // is. Variant 2 is a 200 that carries a Location and stays 200. None logs "Document moved",
  // unlike the admitted redirection further on.
  for (int variant = 0; variant < 3; ++variant) {
    UrlRecord r;
    FillRecord(&r, "example.org", 80, variant == 0 ? "/robots.txt" : "/a.html");
    if (variant == 1) r.Flags |= FLAG_ADMITTING;
    GiveStream(&r, variant == 2 ? "HTTP/1.0 200 OK\r\nLocation: http://example.org/b.html\r\n\r\n"
                                : "HTTP/1.0 302 Found\r\nLocation: http://example.org/b.html\r\n\r\n");
    EXPECT_EQ(ParseResponse(&r, false), variant == 2 ? 200 : 302);
  }
  EXPECT_EQ(LocalLog().find("Document moved"), std::string::npos);
}

TEST_F(ResponseTest, UnansweredChallengeBecomesMinus401WithoutAskingTwice) {
  UrlRecord r;
  FillRecord(&r, "example.org", 80, "/secret.html");
  GiveStream(&r, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"members\"\r\n\r\n");
  // With no stored credential for the realm, the answer "-:-" is stored under the realm as
  // written, quotes included. The result is -401.
  EXPECT_EQ(ParseResponse(&r, false), -401);
  const TableEntry* stored = TableFind(kTableCredentials, "\"members\"", 1);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->second, "LTot");  // Base64 of "-:-"
  EXPECT_EQ(stored->type, 1);
  // A second challenge for the same realm finds that stored refusal, so the counter of requests
  // for credentials stays unchanged.
  long asked = g_net.credentials_asked;
  UrlRecord again;
  FillRecord(&again, "example.org", 80, "/other.html");
  GiveStream(&again, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"members\"\r\n\r\n");
  EXPECT_EQ(ParseResponse(&again, false), -401);
  EXPECT_EQ(g_net.credentials_asked, asked);  // nobody asked again
}

TEST_F(ResponseTest, StoredCredentialNotYetUsedIsTakenAnd401Kept) {
  // The stored credential has type 2. On the first challenge it is copied to r.Credential and 401
  // is kept, so the caller can send the request again with it.
  TableInsert(kTableCredentials, "\"members\"", "dXNlcjpwYXNz", 2);
  BindStartingUrl("http://example.org/");
  UrlRecord r;
  FillRecord(&r, "example.org", 80, "/secret.html");
  GiveStream(&r, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"members\"\r\n\r\n");
  EXPECT_EQ(ParseResponse(&r, false), 401);
  ASSERT_NE(r.Credential, nullptr);
  EXPECT_STREQ(r.Credential, "dXNlcjpwYXNz");
  // A request that carried it is answered with the challenge: refused,
  // forgotten, asked for (answered "-:-"), -401.
  CloseConnection(&r);
  // Setting Sent marks that the request carried the credential. The same challenge now replaces
  // the stored credential with "LTot", asks once and gives -401.
  r.Sent = std::make_unique<SentCredentials>(SentCredentials{r.Credential, ""});
  GiveStream(&r, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"members\"\r\n\r\n");
  EXPECT_EQ(ParseResponse(&r, false), -401);
  EXPECT_STREQ(TableFind(kTableCredentials, "\"members\"", 1)->second.c_str(), "LTot");
  EXPECT_EQ(g_net.credentials_asked, 1);
}

// The answer to robots.txt is read once per agent name: reading the same
// challenge again refuses nothing, whether the request carried no
// credential or carried one (then it is refused once, not once per reading).
TEST_F(ResponseTest, ChallengeReadTwiceRefusesOnlyWhatTheRequestCarried) {
  const char* kChallenge = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"members\"\r\n\r\n";
  BindStartingUrl("http://example.org/");
  struct Case {
    bool carried;
    const char* stored_after;
    long asked_after;
  } cases[] = {{false, "dXNlcjpwYXNz", 0}, {true, "LTot", 1}};
  // Each case starts from an empty table and a zeroed counter, so the second case does not see the
  // refusal left by the first. Three readings of one stream must give the state that one reading
  // gives.
  for (const Case& c : cases) {
    TableClearAll();
    g_net.credentials_asked = 0;
    TableInsert(kTableCredentials, "\"members\"", "dXNlcjpwYXNz", 2);
    UrlRecord r;
    FillRecord(&r, "example.org", 80, "/robots.txt");
    if (c.carried) {
      r.Credential = TableFind(kTableCredentials, "\"members\"", 1)->Value();
      r.Sent = std::make_unique<SentCredentials>(SentCredentials{r.Credential, ""});
    }
    GiveStream(&r, kChallenge);
    for (int reading = 0; reading < 3; ++reading) {
      // Rewinding makes each reading parse the same challenge from its first byte.
      std::rewind(r.Stream);
      (void)ParseResponse(&r, false);
    }
    const TableEntry* stored = TableFind(kTableCredentials, "\"members\"", 1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->second, c.stored_after) << c.carried;
    EXPECT_EQ(g_net.credentials_asked, c.asked_after) << c.carried;
  }
}

TEST_F(ResponseTest, ProxyChallengeReadTwiceKeepsTheConfiguredProxyCredential) {
  // With a proxy on and a proxy credential stored, the 407 is returned each time. The stored value
  // and current_proxy_credential stay as configured, and nobody is asked.
  g_settings.ProxyActive = true;
  g_settings.ProxyHost = "127.0.0.1";
  g_settings.ProxyPort = 3128;
  TableInsert(kTableProxyCredentials, "\"gate\"", "cHJveHk6cHc=", 2);
  UrlRecord r;
  FillRecord(&r, "example.org", 80, "/robots.txt");
  GiveStream(&r, "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"gate\"\r\n\r\n");
  for (int reading = 0; reading < 2; ++reading) {
    std::rewind(r.Stream);
    EXPECT_EQ(ParseResponse(&r, false), 407) << reading;
  }
  EXPECT_EQ(TableFind(kTableProxyCredentials, "\"gate\"", 1)->second, "cHJveHk6cHc=");
  EXPECT_STREQ(g_net.current_proxy_credential, "cHJveHk6cHc=");
  EXPECT_EQ(g_net.credentials_asked, 0);
}

TEST_F(ResponseTest, ProxyChallengeFromAServerWithoutProxyIsRefused) {
  UrlRecord r;
  FillRecord(&r, "example.org", 80, "/a.html");
  GiveStream(&r, "HTTP/1.0 407 Proxy Authentication Required\r\n"
                 "Proxy-Authenticate: Basic realm=\"proxy\"\r\n\r\n");
  // Without an active proxy a 407 is turned into -401. Nothing is stored for its realm and nobody
  // is asked.
  EXPECT_EQ(ParseResponse(&r, false), -401);
  EXPECT_EQ(TableFind(kTableProxyCredentials, "\"proxy\"", 1), nullptr);
  EXPECT_EQ(g_net.credentials_asked, 0);
}

TEST_F(ResponseTest, HostileHeadersStayBounded) {
  // The inputs are a header line of 1 MiB, 20000 header lines, 5000 computed bytes, a zero byte
  // inside a line, and numbers too long for any integer.
  std::string megabyte_line = "HTTP/1.0 200 OK\r\nX-Long: " + std::string(1 << 20, 'a') + "\r\n\r\nbody";
  std::string endless = "HTTP/1.0 200 OK\r\n";
  for (int i = 0; i < 20000; ++i) endless += "X-Header-" + std::to_string(i) + ": value\r\n";
  endless += "\r\n";
  std::string garbage = "HTTP/1.0 200 OK\r\n";
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
  // The explicit length makes the string keep the zero byte and what follows it; a bare literal
  // would end at the zero.
  std::string nul_in_line = std::string("HTTP/1.0 200 OK\r\nContent-Type: te\0xt/html\r\n\r\n", 44);
  std::string numbers = "HTTP/1.0 99999999999999999999999 OK\r\nLast-modified: 99999999999999999999\r\n\r\n";
  for (const std::string& input : {megabyte_line, endless, garbage, nul_in_line, numbers}) {
    UrlRecord r;
    FillRecord(&r, "example.org", 80, "/a.html");
    GiveStream(&r, input);
    int status = ParseResponse(&r, false);
    // Any input gives one of the two normal results, and the line buffer's capacity never goes
    // above 8256, so long or many lines do not make it grow.
    EXPECT_TRUE(status == 200 || status == 404) << status;
    EXPECT_LE(DstrCapacity(kDstrLine), 8256);
  }
}

TEST_F(ResponseTest, RedirectionIsAdmittedLoggedAndCountsAsFound) {
  struct Case {
    int status;
    const char* moved;
  } cases[] = {{302, "<BR><font color=RED>Document moved to:</font> "},
               {301, "<BR><font color=RED>Document moved perminately to:</font> "}};
  for (const Case& c : cases) {
    UrlRecord r;
    FillRecord(&r, "127.0.0.1", 80, "/a.html");
    GiveStream(&r, "HTTP/1.0 " + std::to_string(c.status) +
                       " Moved\r\nLocation:   http://127.0.0.1/new.html  \r\n\r\n");
    // An admitted 301 or 302 is returned as 200. The spaces around the Location value are trimmed,
    // and the same moved line, with the link, goes to both the local and the remote log.
    EXPECT_EQ(ParseResponse(&r, false), 200);
    std::string line = std::string(c.moved) + "<a href=\"http://127.0.0.1/new.html\">http://127.0.0.1/new.html</a><BR>\n";
    EXPECT_NE(LocalLog().find(line), std::string::npos) << LocalLog();
    EXPECT_NE(RemoteLog().find(line), std::string::npos);
  }
}

TEST_F(ResponseTest, ReportedResponseFeedsTheStatusProgram) {
  std::string out = dir_ + "/status.txt";
  SetIndex("index.html");
  // The status program is a shell cat into a file. Closing the pipe before reading the file makes
  // cat finish writing first.
  SetCommand(kAppPipe, ("cat > '" + out + "'").c_str());
  OpenStatusPipe();
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", 8080, "/a.html");
  r.Length = 1234;
  r.DownloadTime = 3;
  GiveStream(&r, "HTTP/1.0 200 OK\r\nServer: Test/1.0  \r\nX: 1\r\n\r\nbody");
  EXPECT_EQ(ParseResponse(&r, true), 200);
  CloseStatusPipe();
  // The expected output is INDEX, the URL, SIZE from Length, DOWNLOAD_TIME, one META line per head
  // line with trailing spaces trimmed ("Test/1.0  " becomes "Test/1.0"), and then END.
  EXPECT_EQ(ReadWholeFile(out),
            "INDEX index.html\n"
            "URL http://127.0.0.1:8080/a.html\n"
            "SIZE 1234\n"
            "DOWNLOAD_TIME 3\n"
            "META HTTP/1.0 200 OK\n"
            "META Server: Test/1.0\n"
            "META X: 1\n"
            "END\n");
  // Puts the apps globals (index, command, pipe) back, so later tests do not feed this program.
  ResetAppsState();
}

// ReadDelimited

TEST_F(ResponseTest, ReadDelimitedStopsAfterTheDelimiter) {
  UrlRecord r;
  GiveStream(&r, "first line\nsecond>third");
  // The count includes the delimiter. A delimiter string is a set, so "<>" stops at '>'. At the
  // end of the stream with no delimiter, the rest comes back (5), and after that 0 with empty
  // text.
  EXPECT_EQ(ReadDelimited(&r, kDstrLine, "\n"), 11);
  EXPECT_STREQ(DstrText(kDstrLine), "first line\n");
  EXPECT_EQ(ReadDelimited(&r, kDstrLine, "<>"), 7);
  EXPECT_STREQ(DstrText(kDstrLine), "second>");
  EXPECT_EQ(ReadDelimited(&r, kDstrLine, "\n"), 5);
  EXPECT_STREQ(DstrText(kDstrLine), "third");
  EXPECT_EQ(ReadDelimited(&r, kDstrLine, "\n"), 0);
  EXPECT_STREQ(DstrText(kDstrLine), "");
}

TEST_F(ResponseTest, ReadDelimitedEndsTheTextAtAZeroByte) {
  UrlRecord r;
  GiveStream(&r, std::string("ab\0cd\n", 6));
  // The count of 3 covers 'a', 'b' and the zero byte, but the text ends at the zero. The next call
  // goes on from the byte after it.
  EXPECT_EQ(ReadDelimited(&r, kDstrLine, "\n"), 3);
  EXPECT_STREQ(DstrText(kDstrLine), "ab");
  EXPECT_EQ(ReadDelimited(&r, kDstrLine, "\n"), 3);
  EXPECT_STREQ(DstrText(kDstrLine), "cd\n");
}

TEST_F(ResponseTest, ReadDelimitedSplitsLinesLongerThanTheCapacity) {
  ASSERT_EQ(DstrCapacity(kDstrLine), 8256);
  std::string line(10000, 'x');
  UrlRecord r;
  GiveStream(&r, line + "\n");
  // A 10000-byte line is split. The first call returns 8255 bytes, one less than the capacity. The
  // second returns the other 1745 bytes plus the newline, 10001 - 8255 = 1746.
  EXPECT_EQ(ReadDelimited(&r, kDstrLine, "\n"), 8255);
  EXPECT_EQ(DstrLength(kDstrLine), 8255);
  EXPECT_EQ(ReadDelimited(&r, kDstrLine, "\n"), 10001 - 8255);
  EXPECT_EQ(std::string(DstrText(kDstrLine)), std::string(10000 - 8255, 'x') + "\n");
}

TEST_F(ResponseTest, ReadDelimitedReadsFromTheSocketWithoutAStream) {
  int fds[2];
  // With the write end closed, a read after the last byte sees the end. So the second line, which
  // has no newline, comes back whole (11 bytes) after the first (14).
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_EQ(write(fds[1], "User-agent: *\nDisallow: /", 25), 25);
  close(fds[1]);
  UrlRecord r;
  r.Socket = std::make_unique<PosixConnection>(fds[0], WaitHooks{});
  EXPECT_EQ(ReadDelimited(&r, kDstrLine, "\n"), 14);
  EXPECT_STREQ(DstrText(kDstrLine), "User-agent: *\n");
  EXPECT_EQ(ReadDelimited(&r, kDstrLine, "\n"), 11);
  EXPECT_STREQ(DstrText(kDstrLine), "Disallow: /");
  // A record with neither stream nor socket gives 0.
  UrlRecord none;
  EXPECT_EQ(ReadDelimited(&none, kDstrLine, "\n"), 0);
}

}  // namespace
