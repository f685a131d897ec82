// Exchanges with Http11 and Compression against the scripted server on
// 127.0.0.1: the exact request text for every combination of the settings,
// and what is spooled, counted and logged for coded answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawlmere/base/dstr.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/http_response.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/resolver.h"
#include "tests/net/net_test_env.h"
#include "tests/net/scripted_server_process.h"
#include "tests/support/codings.h"

namespace {

// Fixture for these exchange tests. Its helpers read back the spool file and the local log
// channel, so each test can check what was stored and what was reported for an answer.
class DecodedExchangeTest : public NetTest {
 protected:
  // Reads whatever remains in the record's stream, from the current position to EOF. It then
  // rewinds, so a later ParseResponse on the same record starts again at the first byte of the
  // spooled head.
  std::string Spooled(UrlRecord* r) {
    std::string text;
    int c;
    while ((c = std::getc(r->Stream)) != EOF) text += static_cast<char>(c);
    std::rewind(r->Stream);
    return text;
  }
  // Flushes the local channel first so that buffered lines reach local.html. It then counts every
  // occurrence of the marker by restarting each search one byte past the last hit. The count
  // covers the whole log, so callers compare it with a count taken before the exchange.
  int BrokenLines() {
    FlushChannel(kLogLocal);
    const std::string log = ReadWholeFile(dir_ + "/local.html");
    int count = 0;
    for (std::size_t at = log.find("*** Broken transfer"); at != std::string::npos;
         at = log.find("*** Broken transfer", at + 1)) {
      ++count;
    }
    return count;
  }
  // Same flush-then-read as BrokenLines, returning the whole local log for substring checks.
  std::string LocalLog() {
    FlushChannel(kLogLocal);
    return ReadWholeFile(dir_ + "/local.html");
  }
};

// User-Agent line expected when no spoofed agent is set.
constexpr const char* kAgent = "User-Agent: Crawlmere/3.800 for RedHat Linux\r\n";

// Expected header order is Accept, then Accept-Encoding if Compression is set, then User-Agent,
// Host, From and Connection. Http11 alone switches the version and makes a request without
// KeepAlive say "Connection: close". HTTP/1.0 sends a Connection line only for keep-alive.
TEST_F(DecodedExchangeTest, RequestTextFollowsTheSettingsAndIsUnchangedWithThemOff) {
  struct Case {
    bool http11, compression, keep_alive;
    const char* version;
    const char* accept_encoding;
    const char* connection;
  } cases[] = {
      {false, false, false, "HTTP/1.0", "", ""},
      {false, false, true, "HTTP/1.0", "", "Connection: keep-alive\r\n"},
      {true, false, false, "HTTP/1.1", "", "Connection: close\r\n"},
      {true, false, true, "HTTP/1.1", "", "Connection: keep-alive\r\n"},
      {false, true, false, "HTTP/1.0", "Accept-Encoding: gzip, deflate, br\r\n", ""},
      {true, true, false, "HTTP/1.1", "Accept-Encoding: gzip, deflate, br\r\n", "Connection: close\r\n"},
      {true, true, true, "HTTP/1.1", "Accept-Encoding: gzip, deflate, br\r\n", "Connection: keep-alive\r\n"},
  };
  // The three settings are written before each case because BuildRequest reads them from the
  // global g_settings.
  for (const Case& c : cases) {
    g_settings.Http11 = c.http11;
    g_settings.Compression = c.compression;
    g_settings.KeepAlive = c.keep_alive;
    // A fresh record per case, so no state from an earlier build carries over.
    UrlRecord r;
    FillRecord(&r, "example.org", 8080, "/p");
    (void)BuildRequest(&r, kDstrRequest, "GET");
    // The Host line carries ":8080" because the port is not 80. The streamed flags name the
    // failing case.
    EXPECT_EQ(std::string(DstrText(kDstrRequest)),
              std::string("GET /p ") + c.version + "\r\nAccept: */*\r\n" + c.accept_encoding + kAgent +
                  "Host: example.org:8080\r\nFrom: tester@example.org\r\n" + c.connection + "\r\n")
        << c.http11 << c.compression << c.keep_alive;
  }
}

// A gzip body inside chunked framing. The spool holds the answer as stored after any decoding,
// while the byte statistic counts the raw bytes read from the socket.
TEST_F(DecodedExchangeTest, CodedAnswerIsSpooledDecodedAndCountedAsItCameOnTheWire) {
  const std::string page = "<html><body>" + codings::PageText(20000, 2) + "</body></html>";
  const std::string wire = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n"
                           "Content-Encoding: gzip\r\n\r\n" +
                           codings::Chunked(codings::Gzip(page), {1000, 333});
  // spooled is the exact expected spool. With Http11 and Compression it is the head without its
  // Transfer-Encoding and Content-Encoding lines, followed by the decoded page. Otherwise the wire
  // bytes are kept verbatim.
  struct Case {
    bool http11, compression;
    std::string spooled;
  } cases[] = {
      {false, false, wire},
      {true, true, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + page},
      // Without Http11 the chunks stay, and so does the gzip inside them.
      {false, true, wire},
  };
  for (const Case& c : cases) {
    g_settings.Http11 = c.http11;
    g_settings.Compression = c.compression;
    // Resetting the byte counter makes each case count only its own transfer.
    StatReset(kStatBytes);
    // The scripted server replies to /p.html with these raw bytes, exactly as written.
    ScriptedServerProcess server({Route("/p.html").Raw(wire)});
    ASSERT_GT(server.port(), 0);
    UrlRecord r;
    FillRecord(&r, "127.0.0.1", server.port(), "/p.html");
    EXPECT_GT(SendRequest(&r, "GET"), 0);
    // Stopping the server before reading the spool makes sure the exchange is over.
    server.Stop();
    const std::string spooled = Spooled(&r);
    // EXPECT_TRUE on == keeps a failure message to the size, not two 20000-byte texts.
    EXPECT_TRUE(spooled == c.spooled) << c.http11 << c.compression << " spooled " << spooled.size();
    EXPECT_EQ(r.Length, static_cast<long>(c.spooled.size()));
    EXPECT_EQ(StatValue(kStatBytes), static_cast<double>(wire.size()));
    // The rewritten head must still parse: status 200, not broken, and Content keeps the type from
    // the original head.
    EXPECT_EQ(ParseResponse(&r, true), 200);
    EXPECT_EQ(r.Flags & FLAG_BROKEN_TRANSFER, 0);
    EXPECT_EQ(std::string(r.Content), "text/html");
    // Releases the record's stream before the next case reuses the names.
    CloseConnection(&r);
  }
}

// A gzip answer the request did not ask for. Compression alone decides two things: whether the
// request carries Accept-Encoding, and whether the spool is decoded. When decoded,
// Content-Encoding and Content-Length leave the head.
TEST_F(DecodedExchangeTest, UnaskedGzipIsDecodedOnlyWithCompression) {
  const std::string page = "<html>unasked</html>";
  const std::string gz = codings::Gzip(page);
  const std::string wire = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\nContent-Length: " +
                           std::to_string(gz.size()) + "\r\n\r\n" + gz;
  for (const bool compression : {false, true}) {
    g_settings.Compression = compression;
    ScriptedServerProcess server({Route("/u.html").Raw(wire)});
    UrlRecord r;
    FillRecord(&r, "127.0.0.1", server.port(), "/u.html");
    EXPECT_GT(SendRequest(&r, "GET"), 0);
    // Stop returns the request texts the server received, one per connection.
    const auto& requests = server.Stop();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("Accept-Encoding") != std::string::npos, compression);
    EXPECT_EQ(Spooled(&r), compression ? "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + page : wire);
    CloseConnection(&r);
  }
}

// Each case must set FLAG_BROKEN_TRANSFER and add exactly one "Broken transfer" line with its own
// reason. The spool must also stay within the decoding ratio of the bytes that arrived.
TEST_F(DecodedExchangeTest, BrokenCodedAnswersAreBrokenTransfersWithOneLogLine) {
  g_settings.Http11 = true;
  g_settings.Compression = true;
  const std::string page = codings::PageText(50000, 4);
  std::string corrupt = codings::Gzip(page);
  // Overwrites sixty bytes inside the compressed stream so that inflating fails.
  for (std::size_t i = 30; i < 90; ++i) corrupt[i] = '\x55';
  // 30 << 20 is 31457280 spaces. They compress far below 1/200 of their size, so decoding trips
  // the ratio check.
  const std::string bomb = codings::Gzip(std::string(30 << 20, ' '));
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  struct Case {
    const char* what;
    std::string wire;
    long max_document_size;
    std::string line;
  } cases[] = {
      {"corrupt gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + corrupt, 0, "corrupt gzip data"},
      {"chunks cut short", chunked + "\r\n" + codings::Chunked(page, {1000}).substr(0, 5000), 0,
       "chunked body ended before its last chunk"},
      {"bomb over the ratio", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb, 0,
       "decoded document more than 200 times its compressed size"},
      {"MaxDocumentSize counts decoded bytes", chunked + "Content-Encoding: gzip\r\n\r\n" +
           codings::Chunked(codings::Gzip(page), {4096}), 20000, "decoded document larger than 20000 bytes"},
  };
  // Only the last case sets MaxDocumentSize (20000). For it the limit is compared with decoded
  // bytes, while the gzip on the wire may be smaller.
  for (const Case& c : cases) {
    g_settings.MaxDocumentSize = c.max_document_size;
    // Taken before the exchange, so the later check sees exactly one new line.
    const int before = BrokenLines();
    ScriptedServerProcess server({Route("/b.html").Raw(c.wire)});
    UrlRecord r;
    FillRecord(&r, "127.0.0.1", server.port(), "/b.html");
    EXPECT_GT(SendRequest(&r, "GET"), 0) << c.what;
    server.Stop();
    EXPECT_NE(r.Flags & FLAG_BROKEN_TRANSFER, 0) << c.what;
    (void)ParseResponse(&r, true);
    EXPECT_EQ(BrokenLines(), before + 1) << c.what;
    EXPECT_NE(LocalLog().find("*** Broken transfer: " + c.line + ".  Document not saved."), std::string::npos)
        << c.what;
    // Stopped within the ratio of the coded bytes that came.
    EXPECT_LE(r.Length, 200 * static_cast<long>(c.wire.size()) + 65536) << c.what;
    CloseConnection(&r);
  }
}

// Two interim 1xx heads come before the final one. The spool must begin at the final head. For
// HEAD it must also end there, dropping the two body bytes.
TEST_F(DecodedExchangeTest, InterimHeadsArePassedOverForGetAndHead) {
  g_settings.Http11 = true;
  const std::string final_head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n";
  for (const char* method : {"GET", "HEAD"}) {
    const bool head = std::string(method) == "HEAD";
    ScriptedServerProcess server(
        {Route("/i.txt").Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n" + final_head + "ok")});
    UrlRecord r;
    FillRecord(&r, "127.0.0.1", server.port(), "/i.txt");
    EXPECT_GT(SendRequest(&r, method), 0);
    server.Stop();
    EXPECT_EQ(Spooled(&r), head ? final_head : final_head + "ok") << method;
    // The spool, now without the interim heads, parses as the final 200.
    EXPECT_EQ(ParseResponse(&r, false), 200) << method;
    CloseConnection(&r);
  }
}

}  // namespace
