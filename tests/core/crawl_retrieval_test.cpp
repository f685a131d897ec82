// The crawl loop's retrieval and status handling against a scripted
// transport: the exact requests it sends and what each kind of answer leaves
// in the mirror, the logs and the queues.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "crawlmere/core/core_state.h"
#include "crawlmere/core/crawl_loop.h"
#include "crawlmere/core/session.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/platform/plain_console.h"
#include "crawlmere/url/url_record.h"
#include "tests/core/core_run_fixture.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_transport.h"
#include "crawlmere/tui/tui_state.h"

namespace {

constexpr const char* kAgent = "User-Agent: Crawlmere/3.800 for RedHat Linux\r\n";
constexpr const char* kHost = "Host: 127.0.0.1:1\r\n";
constexpr const char* kFrom = "From: tester@example.org\r\n";

class CrawlRetrievalTest : public CoreRunWorld {
 protected:
  void SetUp() override {
    CoreRunWorld::SetUp();
    transport_ = FakeTransport();
    saved_transport_ = g_session->transport;
    g_session->transport = &transport_;
  }
  void TearDown() override {
    g_session->transport = saved_transport_;
    CoreRunWorld::TearDown();
  }

  // Queues an unvisited hypertext record for the path at depth 1.
  UrlRecord* Queue(const std::string& path) {
    const std::string url = std::string(kServer) + path;
    UrlRecord* record = NewUrlRecord(url.c_str(), nullptr);
    EXPECT_NE(record, nullptr);
    if (record == nullptr) return nullptr;
    record->Depth = 1;
    QueueInsert(kQueueHypertext, record);
    return record;
  }

  static std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.0\r\nAccept: */*\r\n" + kAgent + kHost + kFrom + extra + "\r\n";
  }

  std::string Mirrored(const std::string& path) {
    std::ifstream in(mirror_ + "/" + kHostDir + path, std::ios::binary);
    if (!in) return "(missing)";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  FakeTransport transport_;
  Transport* saved_transport_ = nullptr;
};

TEST_F(CrawlRetrievalTest, SuccessStoresTheBodyAndRecordsTheDocument) {
  transport_.Answer("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nplain body\n");
  Queue("/a.txt");
  EXPECT_EQ(RunCrawl(&run_), 0);
  ASSERT_EQ(transport_.requests().size(), 1u);
  EXPECT_EQ(transport_.requests()[0], Get("/a.txt"));
  EXPECT_EQ(transport_.targets(), std::vector<std::string>{"127.0.0.1:1"});
  EXPECT_EQ(Mirrored("/a.txt"), "plain body\n");
  EXPECT_NE(UpdateEntries().find(std::string(kServer) + "/a.txt"), std::string::npos) << UpdateEntries();
  EXPECT_EQ(LocalLog().find("Bad URL"), std::string::npos);
  EXPECT_EQ(StatValue(kStatUrlsFailed), 0);
}

TEST_F(CrawlRetrievalTest, NotModifiedKeepsTheCopyAndSaysSo) {
  transport_.Answer("HTTP/1.0 304 Not Modified\r\n\r\n");
  Queue("/same.txt");
  EXPECT_EQ(RunCrawl(&run_), 0);
  ASSERT_EQ(transport_.requests().size(), 1u);
  EXPECT_NE(LocalLog().find("File not modified.\n"), std::string::npos) << LocalLog();
  EXPECT_NE(UpdateEntries().find(std::string(kServer) + "/same.txt"), std::string::npos);
  EXPECT_EQ(Mirrored("/same.txt"), "(missing)");
  EXPECT_EQ(StatValue(kStatUrlsFailed), 0);
}

// Both redirections queue the new location, which is then retrieved itself.
TEST_F(CrawlRetrievalTest, RedirectionQueuesAndRetrievesTheNewLocation) {
  for (const char* status : {"301 Moved Permanently", "302 Found"}) {
    SCOPED_TRACE(status);
    TearDown();
    SetUp();
    transport_.Answer(std::string("HTTP/1.0 ") + status + "\r\nLocation: " + kServer + "/new.txt\r\n\r\n");
    transport_.Answer("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nmoved here\n");
    Queue("/old.txt");
    EXPECT_EQ(RunCrawl(&run_), 0);
    ASSERT_EQ(transport_.requests().size(), 2u);
    EXPECT_EQ(transport_.requests()[0], Get("/old.txt"));
    EXPECT_EQ(transport_.requests()[1], Get("/new.txt"));
    EXPECT_EQ(Mirrored("/new.txt"), "moved here\n");
    EXPECT_EQ(LocalLog().find("Bad URL"), std::string::npos);
  }
}

// A challenge for a realm with a configured credential is answered with it
// in the next request of the same document.
TEST_F(CrawlRetrievalTest, ChallengeIsAnsweredWithTheConfiguredCredential) {
  BindStartingUrl(kServer);  // the crawl started on this server
  TableInsert(kTableCredentials, "\"members\"", "dXNlcjpwYXNz", 2);
  BindStartingUrl((std::string(kServer) + "/").c_str());
  transport_.Answer("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"members\"\r\n\r\n");
  transport_.Answer("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nsecret\n");
  Queue("/s.txt");
  EXPECT_EQ(RunCrawl(&run_), 0);
  ASSERT_EQ(transport_.requests().size(), 2u);
  EXPECT_EQ(transport_.requests()[0], Get("/s.txt"));
  EXPECT_EQ(transport_.requests()[1], Get("/s.txt", "authorization: Basic dXNlcjpwYXNz\r\n"));
  EXPECT_EQ(Mirrored("/s.txt"), "secret\n");
  EXPECT_EQ(LocalLog().find("Authentication failed."), std::string::npos);
}

// A credential refused again, a server that keeps answering 401 without a
// challenge (asked at most ten times), and a proxy challenge where no proxy
// is in use: the document is not retrieved.
TEST_F(CrawlRetrievalTest, RefusedAuthorizationFailsTheDocument) {
  const char* kFailed = "<br><font color=red>Authentication failed.  Document not retrieved.</font>\n";
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::size_t requests;
  };
  const std::string refused = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"members\"\r\n\r\n";
  const Case cases[] = {
      {"refused twice", {refused, refused}, 2},
      {"no challenge", std::vector<std::string>(10, "HTTP/1.0 401 Unauthorized\r\n\r\n"), 10},
      {"proxy challenge without proxy",
       {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    BindStartingUrl(kServer);
    TableInsert(kTableCredentials, "\"members\"", "dXNlcjpwYXNz", 2);
    BindStartingUrl((std::string(kServer) + "/").c_str());
    for (const std::string& answer : c.answers) transport_.Answer(answer);
    Queue("/s.txt");
    EXPECT_EQ(RunCrawl(&run_), 0);
    EXPECT_EQ(transport_.requests().size(), c.requests);
    EXPECT_EQ(transport_.unused(), 0u);
    EXPECT_NE(LocalLog().find(kFailed), std::string::npos) << LocalLog();
    EXPECT_NE(RemoteLog().find(kFailed), std::string::npos);
    EXPECT_EQ(StatValue(kStatUrlsFailed), 1);
    EXPECT_EQ(Mirrored("/s.txt"), "(missing)");
  }
}

TEST_F(CrawlRetrievalTest, OtherStatusIsABadUrl) {
  for (const char* status : {"404 Not Found", "500 Server Error"}) {
    SCOPED_TRACE(status);
    TearDown();
    SetUp();
    transport_.Answer(std::string("HTTP/1.0 ") + status + "\r\nContent-type: text/html\r\n\r\n<p>gone</p>");
    Queue("/gone.txt");
    EXPECT_EQ(RunCrawl(&run_), 0);
    EXPECT_NE(LocalLog().find("<font color=RED>Bad URL</font>\n"), std::string::npos) << LocalLog();
    EXPECT_EQ(StatValue(kStatUrlsFailed), 1);
    EXPECT_EQ(Mirrored("/gone.txt"), "(missing)");
    EXPECT_EQ(UpdateEntries().find("/gone.txt"), std::string::npos);
  }
}

TEST_F(CrawlRetrievalTest, RefusedConnectionIsReportedAndTheCrawlGoesOn) {
  transport_.Refuse();
  transport_.Answer("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nsecond\n");
  Queue("/first.txt");
  Queue("/second.txt");
  EXPECT_EQ(RunCrawl(&run_), 0);
  EXPECT_EQ(transport_.targets().size(), 2u);
  const std::string line =
      "<br><font color=RED>  *** Unable to connect to host: 127.0.0.1 (127.0.0.1) on port 1</font>\n";
  EXPECT_NE(LocalLog().find(line), std::string::npos) << LocalLog();
  EXPECT_NE(RemoteLog().find(line), std::string::npos);
  EXPECT_EQ(Mirrored("/first.txt"), "(missing)");
  EXPECT_EQ(Mirrored("/second.txt"), "second\n");
  EXPECT_EQ(QueueLength(kQueueHypertext), 0);
}

// An answer that ends before any status line is no document.
TEST_F(CrawlRetrievalTest, EmptyAnswerIsABadUrl) {
  transport_.Answer("");
  Queue("/empty.txt");
  EXPECT_EQ(RunCrawl(&run_), 0);
  ASSERT_EQ(transport_.requests().size(), 1u);
  EXPECT_NE(LocalLog().find("Bad URL"), std::string::npos) << LocalLog();
  EXPECT_EQ(Mirrored("/empty.txt"), "(missing)");
}

// A read that fails (a reset connection, a damaged TLS record) is not the
// end of the answer: a document whose answer it cut before it was known to
// be whole is a broken transfer, kept nowhere and counted as failed, and
// the plain report names it so. An announced length that was met makes the
// answer whole however the connection ended; a failure after an answer that
// is not a document changes nothing.
TEST_F(CrawlRetrievalTest, ReadFailureEndsTheTransferAsBroken) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n";
  const std::string body = "part of a body\n";  // 15 bytes
  const std::string broken = "<br><font color=red>*** Broken transfer: ";
  struct Case {
    const char* name;
    std::string answer;
    int read_error;     // errno of the read after the answer; 0: it ends
    const char* why;    // the broken-transfer reason; none: stored whole
  };
  const Case cases[] = {
      {"reset without a length", head + "\r\n" + body, ECONNRESET, "connection reset after 15 bytes of the body"},
      {"damaged TLS record", head + "\r\n" + body, EBADMSG,
       "TLS record failed its integrity check after 15 bytes of the body"},
      {"TLS protocol failure", head + "\r\n" + body, EPROTO, "TLS protocol error after 15 bytes of the body"},
      {"silence inside a TLS record", head + "\r\n" + body, ETIMEDOUT,
       "connection timed out after 15 bytes of the body"},
      {"other read error", head + "\r\n" + body, EIO, "read error (Input/output error) after 15 bytes of the body"},
      {"reset in the head", "HTTP/1.0 200 OK\r\nContent-ty", ECONNRESET, "connection reset after 0 bytes of the body"},
      {"reset before the announced length", head + "Content-Length: 100\r\n\r\n" + body, ECONNRESET,
       "15 of 100 bytes received"},
      {"reset after the announced length", head + "Content-Length: 15\r\n\r\n" + body, ECONNRESET, nullptr},
      {"end of the stream", head + "\r\n" + body, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The plain report, as a run without a terminal writes it.
    char* report_bytes = nullptr;
    std::size_t report_size = 0;
    std::FILE* report_stream = open_memstream(&report_bytes, &report_size);
    ASSERT_NE(report_stream, nullptr);
    PlainConsole console(report_stream);
    console.Open();
    Console* saved_console = g_session->console;
    g_session->console = &console;
    transport_.AnswerThenFail(c.answer, c.read_error);
    Queue("/r.txt");
    EXPECT_EQ(RunCrawl(&run_), 0);
    g_session->console = saved_console;
    console.Close();
    std::fclose(report_stream);
    const std::string report(report_bytes, report_size);
    std::free(report_bytes);
    const std::string url = std::string(kServer) + "/r.txt";
    const std::string size = " (" + std::to_string(c.answer.size()) + " bytes)\n";
    ASSERT_EQ(transport_.requests().size(), 1u);
    if (c.why != nullptr) {
      const std::string line = broken + c.why + ".  Document not saved.</font>\n";
      EXPECT_NE(LocalLog().find(line), std::string::npos) << LocalLog();
      EXPECT_NE(RemoteLog().find(line), std::string::npos);
      EXPECT_EQ(Mirrored("/r.txt"), "(missing)");
      EXPECT_EQ(StatValue(kStatUrlsFailed), 1);
      EXPECT_EQ(UpdateEntries().find("/r.txt"), std::string::npos) << UpdateEntries();
      EXPECT_EQ(report, "200 " + url + " not stored: broken transfer" + size);
    } else {
      EXPECT_EQ(LocalLog().find(broken), std::string::npos) << LocalLog();
      EXPECT_EQ(Mirrored("/r.txt"), body);
      EXPECT_EQ(StatValue(kStatUrlsFailed), 0);
      EXPECT_EQ(report, "200 " + url + " stored as " + mirror_ + "/" + kHostDir + "/r.txt" + size);
    }
  }
}

// A failed read after an answer that is no document leaves it what it was.
TEST_F(CrawlRetrievalTest, ReadFailureAfterAnAnswerThatIsNoDocument) {
  transport_.AnswerThenFail("HTTP/1.0 404 Not Found\r\nContent-type: text/html\r\n\r\n<p>go", ECONNRESET);
  Queue("/gone.txt");
  EXPECT_EQ(RunCrawl(&run_), 0);
  EXPECT_NE(LocalLog().find("<font color=RED>Bad URL</font>\n"), std::string::npos) << LocalLog();
  EXPECT_EQ(LocalLog().find("Broken transfer"), std::string::npos);
  EXPECT_EQ(StatValue(kStatUrlsFailed), 1);
}

}  // namespace

namespace {

// Keys that arrive once the first request has gone out, that is while its
// document is being fetched.
class KeysDuringTheTransfer : public FakeConsole {
 public:
  explicit KeysDuringTheTransfer(const FakeTransport* transport) : transport_(transport) {}
  int ReadKey(long timeout_us) override {
    if (transport_->requests().empty()) return kConsoleNoKey;
    return FakeConsole::ReadKey(timeout_us);
  }

 private:
  const FakeTransport* transport_;
};

}  // namespace

// A key typed while a document is fetched is not run inside the transfer (nor
// inside any status line written meanwhile): the A key's prompt comes after
// the transfer's final size line, and the URL typed at it is admitted then
// and fetched in its turn.
TEST_F(CrawlRetrievalTest, KeyTypedDuringATransferActsAfterIt) {
  KeysDuringTheTransfer console(&transport_);
  ResetTuiState();
  Console* saved_console = g_session->console;
  g_session->console = &console;
  g_settings.Interactive = 1;
  transport_.Answer("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nfirst\n");
  transport_.Answer("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nadded\n");
  Queue("/a.txt");
  console.Keys(std::string("a") + kServer + "/b.txt\r");
  EXPECT_EQ(RunCrawl(&run_), 0);
  g_session->console = saved_console;
  ResetTuiState();
  const std::string screen = console.Take();
  const std::size_t transfer_end = screen.find("File size: 51 bytes");
  const std::size_t prompt = screen.find("Enter URL to add: ");
  const std::size_t next_document = screen.find("Current URL: " + std::string(kServer) + "/b.txt");
  ASSERT_NE(transfer_end, std::string::npos) << screen;
  ASSERT_NE(prompt, std::string::npos) << screen;
  ASSERT_NE(next_document, std::string::npos) << screen;
  EXPECT_LT(transfer_end, prompt) << screen;
  EXPECT_LT(prompt, next_document) << screen;
  ASSERT_EQ(transport_.requests().size(), 2u);
  EXPECT_EQ(transport_.requests()[1], Get("/b.txt"));
  EXPECT_EQ(Mirrored("/b.txt"), "added\n");
}
