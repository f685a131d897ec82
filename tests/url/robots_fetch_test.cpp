// FetchRobots against a one-shot HTTP server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "crawlmere/url/robots.h"
#include "crawlmere/url/url_record.h"
#include "tests/url/url_fixture.h"

namespace {

// Serves one canned response to at most one connection, then stops; gives
// up waiting after a few seconds so that a test can never hang.
class OneShotServer {
 public:
  // Binding to port 0 on loopback lets the kernel choose a free port, and getsockname then reads
  // it back into address.
  explicit OneShotServer(std::string response) : response_(std::move(response)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // On any socket failure port_ stays 0 and no thread starts, which tests catch with
      // ASSERT_NE(server.port(), 0).
      return;
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after port_ is set, and it captures this, so the server must outlive
    // the thread. The destructor and request() both join it.
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    // The thread is joined before the listening socket is closed, because Serve may still be
    // polling or accepting on it.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // The request received; complete once the server has stopped.
  const std::string& request() {
    // Joining first means request_ is no longer being appended to when it is read, so it holds
    // everything received.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve() {
    pollfd waiting{fd_, POLLIN, 0};
    // Waits at most 5 seconds for a client. A client that never connects lets the thread end with
    // an empty request.
    if (poll(&waiting, 1, 5000) != 1) return;
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[1024];
    // Reads only up to the blank line that ends the request headers. A timeout or end of input
    // stops reading early, and the response is sent anyway.
    while (request_.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{client, POLLIN, 0};
      if (poll(&readable, 1, 5000) != 1) break;
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    // write may send only part of the data, so the loop advances by what was actually written
    // until the whole response is out.
    for (std::size_t sent = 0; sent < response_.size();) {
      ssize_t n = write(client, response_.data() + sent, response_.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Closing the client ends the HTTP/1.0 response body.
    close(client);
  }

  std::string response_;
  std::string request_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 with nothing listening.
int ClosedPort() {
  // The port is taken from a socket bound and then closed, so nothing listens there when the test
  // connects.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

class FetchRobotsTest : public UrlLayerTest {
 protected:
  void SetUp() override {
    UrlLayerTest::SetUp();
    // Sleep 0 keeps FetchRobots from pausing between requests during tests.
    g_settings.Sleep = 0;
    DstrSet(kDstrUser, "tester@example.com");
    TableInsert(kTableServers, "127.0.0.1", "127.0.0.1", 1);
    // Server names point at the string stored in the servers table, not at a literal.
    server_name_ = TableValue(kTableServers, "127.0.0.1");
  }
  void Site(UrlRecord* record, int port) {
    record->Service = "http:";
    record->Server = server_name_;
    record->RealServer = server_name_;
    record->Port = port;
    record->OldPath = "/index.html";
  }
  const char* server_name_ = nullptr;
};

TEST_F(FetchRobotsTest, ReadsForbidRulesForThisProgram) {
  OneShotServer server(
      "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
      "User-agent: *\nDisallow: /all\n\n"
      "User-agent: crawlmere\nDisallow: /private\n");
  ASSERT_NE(server.port(), 0);
  // An empty local path means no copy is stored, yet the fetch must still be a GET, and the path
  // stays empty afterwards.
  DstrSet(kDstrLocalPath, "");  // nothing stored: still a GET
  UrlRecord site;
    Site(&site, server.port());
  FetchRobots(&site);
  // rfind at position 0 tests that the request starts with "GET /robots.txt ".
  EXPECT_EQ(server.request().rfind("GET /robots.txt ", 0), 0u) << server.request();
  EXPECT_STREQ(DstrText(kDstrLocalPath), "");
  const std::string rule = "http://127.0.0.1:" + std::to_string(server.port()) + "/private*";
  std::string key, second;
  int type = 0;
  // Only the crawlmere group's rule is kept: the "*" group's "/all" is dropped, because Exclusion
  // is off by default in this fixture.
  ASSERT_EQ(TableCount(kTableRestrictions), 1);
  ASSERT_TRUE(TableNth(0, kTableRestrictions, &key, &second, &type));
  EXPECT_EQ(key, rule);
  EXPECT_EQ(type, kForbid);
}

TEST_F(FetchRobotsTest, GeneralRulesOnlyWithExclusion) {
  const char* response = "HTTP/1.0 200 OK\r\n\r\nUser-agent: *\nDisallow: /cgi-bin\n";
  {
    g_settings.Exclusion = false;
    OneShotServer server(response);
    UrlRecord site;
    Site(&site, server.port());
    FetchRobots(&site);
    EXPECT_EQ(TableCount(kTableRestrictions), 0);
  }
  {
    g_settings.Exclusion = true;
    OneShotServer server(response);
    UrlRecord site;
    Site(&site, server.port());
    FetchRobots(&site);
    const std::string rule = "http://127.0.0.1:" + std::to_string(server.port()) + "/cgi-bin*";
    // Drops the trailing "*" and appends "/x" to build a URL under the rule, which must resolve to
    // Deny.
    EXPECT_EQ(TableType(kTableRestrictions, (rule.substr(0, rule.size() - 1) + "/x").c_str(), 0, -1), kDeny);
  }
}

TEST_F(FetchRobotsTest, UnreachableServerIsReported) {
  // A non-empty local path is set so the test can check that a failed fetch leaves it unchanged.
  DstrSet(kDstrLocalPath, dir_.c_str());
  UrlRecord site;
    Site(&site, ClosedPort());
  FetchRobots(&site);
  EXPECT_EQ(TableCount(kTableRestrictions), 0);
  EXPECT_STREQ(DstrText(kDstrLocalPath), dir_.c_str());
  // The same error line must end both the local and the remote log.
  const std::string tail = "  *** Error during connection of robots.txt<br>\n";
  const std::string log = Log(kLogLocal);
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  const std::string remote = Log(kLogRemote);
  ASSERT_GE(remote.size(), tail.size());
  EXPECT_EQ(remote.substr(remote.size() - tail.size()), tail);
}
