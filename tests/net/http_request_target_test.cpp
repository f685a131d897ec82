// A link never splits a request: links, referring URLs and host names with
// line ends, controls, spaces or bytes above 0x7E go out percent-encoded,
// directly and through a proxy, while the record keeps the link's own bytes.
// The exact bytes sent are those the fake transport keeps.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

#include "crawlmere/core/core_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/core/session.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/url/url_parser.h"
#include "tests/net/net_test_env.h"
#include "tests/support/fake_transport.h"

namespace {

constexpr const char* kAnswer = "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\nx";
constexpr const char* kHead = "Accept: */*\r\nUser-Agent: Crawlmere/3.800 for RedHat Linux\r\n";
constexpr const char* kFrom = "From: tester@example.org\r\n\r\n";

class RequestTargetTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    g_settings.DNSLookup = 0;
    saved_ = g_session->transport;
    g_session->transport = &transport_;
  }
  void TearDown() override {
    g_session->transport = saved_;
    g_settings.ProxyActive = false;
    NetTest::TearDown();
  }
  void UseProxy(bool on) {
    g_settings.ProxyActive = on;
    g_settings.ProxyHost = "127.0.0.3";
    g_settings.ProxyAddress = inet_addr("127.0.0.3");
    g_settings.ProxyPort = 3128;
  }
  // Sends GET for the link and returns the bytes that went out.
  std::string SentFor(UrlRecord* r) {
    transport_.Answer(kAnswer);
    EXPECT_GT(SendRequest(r, "GET"), 0);
    CloseConnection(r);
    return transport_.requests().empty() ? std::string() : transport_.requests().back();
  }

  FakeTransport transport_;
  Transport* saved_ = nullptr;
};

TEST_F(RequestTargetTest, OddBytesOfALinkArePercentEncodedOnTheWireOnly) {
  const struct {
    const char* what;
    const char* link;
    const char* referer;  // the referring URL as stored, or none
    bool proxy;
    const char* expected;
  } cases[] = {
      {"an ordinary link", "http://127.0.0.1:8080/a/b.html?q=1", "http://127.0.0.1:8080/", false,
       "GET /a/b.html?q=1 HTTP/1.0\r\n%sReferer: http://127.0.0.1:8080/\r\nHost: 127.0.0.1:8080\r\n%s"},
      {"line ends and a header", "http://127.0.0.1:8080/a\r\nX-Injected: yes\r\nAuthorization: Basic eDp5", nullptr,
       false,
       "GET /a%0D%0AX-Injected:%20yes%0D%0AAuthorization:%20Basic%20eDp5 HTTP/1.0\r\n%sHost: "
       "127.0.0.1:8080\r\n%s"},
      {"a whole second request", "http://127.0.0.1:8080/c\r\n\r\nGET /smuggled HTTP/1.0\r\n", nullptr, false,
       "GET /c%0D%0A%0D%0AGET%20/smuggled%20HTTP/1.0%0D%0A HTTP/1.0\r\n%sHost: 127.0.0.1:8080\r\n%s"},
      {"single CR, LF, VT, ESC and a space", "http://127.0.0.1:8080/d\re\nf\x0bg\x1bh i.html", nullptr, false,
       "GET /d%0De%0Af%0Bg%1Bh%20i.html HTTP/1.0\r\n%sHost: 127.0.0.1:8080\r\n%s"},
      {"an escape already written", "http://127.0.0.1:8080/b%0d%0aX-Enc: 1.html", nullptr, false,
       "GET /b%0d%0aX-Enc:%201.html HTTP/1.0\r\n%sHost: 127.0.0.1:8080\r\n%s"},
      {"delete and bytes above", "http://127.0.0.1:8080/caf\xc3\xa9\x7f.html", nullptr, false,
       "GET /caf%C3%A9%7F.html HTTP/1.0\r\n%sHost: 127.0.0.1:8080\r\n%s"},
      {"an odd referring URL", "http://127.0.0.1:8080/e.html", "http://127.0.0.1:8080/p\r\nX-Ref: 1 \x1b.html", false,
       "GET /e.html HTTP/1.0\r\n%sReferer: http://127.0.0.1:8080/p%0D%0AX-Ref:%201%20%1B.html\r\nHost: "
       "127.0.0.1:8080\r\n%s"},
      {"through the proxy", "http://127.0.0.1:8080/a\r\nX-Injected: yes", "http://127.0.0.1:8080/r\r\n\r\nGET / x",
       true,
       "GET http://127.0.0.1:8080/a%0D%0AX-Injected:%20yes HTTP/1.0\r\n%sReferer: "
       "http://127.0.0.1:8080/r%0D%0A%0D%0AGET%20/%20x\r\nHost: 127.0.0.1:8080\r\n%s"},
      {"a second request through the proxy", "http://127.0.0.1:8080/c\r\n\r\nGET http://127.0.0.1:8080/s HTTP/1.0",
       nullptr, true,
       "GET http://127.0.0.1:8080/c%0D%0A%0D%0AGET%20http://127.0.0.1:8080/s%20HTTP/1.0 HTTP/1.0\r\n%sHost: "
       "127.0.0.1:8080\r\n%s"},
  };
  for (const auto& c : cases) {
    UseProxy(c.proxy);
    UrlRecord r;
    r.Service = "";
    ParseUrl(&r, c.link, nullptr);
    const std::string path_before = r.OldPath;
    const std::string file_before = r.NewFile;
    const std::string url_before = UrlString(&r);
    r.Referer = c.referer;
    std::string expected = c.expected;
    expected.replace(expected.find("%s"), 2, kHead);
    expected.replace(expected.find("%s"), 2, kFrom);
    EXPECT_EQ(SentFor(&r), expected) << c.what;
    // The record keeps the link's own bytes: only the wire changes.
    EXPECT_EQ(r.OldPath, path_before) << c.what;
    EXPECT_EQ(r.NewFile, file_before) << c.what;
    EXPECT_EQ(UrlString(&r), url_before) << c.what;
    EXPECT_EQ(transport_.targets().back(), c.proxy ? "127.0.0.3:3128" : "127.0.0.1:8080") << c.what;
  }
}

// The path as parsed keeps its raw bytes (the local name maps them as it
// maps any odd character), so copies and logs are unchanged.
TEST_F(RequestTargetTest, RecordKeepsTheRawPathAndItsUsualLocalName) {
  UrlRecord r;
  r.Service = "";
  ParseUrl(&r, "http://127.0.0.1:8080/a\r\nX: y.html", nullptr);
  EXPECT_EQ(r.OldPath, "/a\r\nX: y.html");
  EXPECT_EQ(r.NewFile, dir_ + "/127.0.0.1_8080/a__X__y.html");
  EXPECT_EQ(UrlString(&r), "http://127.0.0.1:8080/a\r\nX: y.html");
}

// An odd host name (one a name service completed, say) cannot add a header.
TEST_F(RequestTargetTest, HostLineCarriesNoOddByte) {
  UrlRecord r;
  FillRecord(&r, "127.0.0.1", 8080, "/h.html");
  r.RealServer = "www.example.org\r\nX-Host: 1";
  EXPECT_EQ(SentFor(&r), "GET /h.html HTTP/1.0\r\n" + std::string(kHead) +
                             "Host: www.example.org%0D%0AX-Host:%201:8080\r\n" + kFrom);
}

}  // namespace
