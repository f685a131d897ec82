// The TLS transport against a Python ssl server on 127.0.0.1 whose
// certificates are made when the tests start (nothing kept can expire).
#include "crawlmere/platform/tls_transport.h"

#include "crawlmere/platform/posix_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "tests/net/scripted_server_process.h"
#include "tests/support/memory_transport.h"

namespace {

std::string g_certs;  // directory of the certificates made for this run

std::string Cert(const std::string& stem) { return g_certs + "/" + stem + ".pem"; }
std::string Key(const std::string& stem) { return g_certs + "/" + stem + ".key"; }

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

ConnectRequest TlsRequest(const sockaddr_in& address, std::string_view name, int silence = 5) {
  ConnectRequest r;
  r.address = reinterpret_cast<const sockaddr*>(&address);
  r.address_length = sizeof address;
  r.tls = true;
  r.server_name = name;
  r.silence_seconds = silence;
  return r;
}

std::unique_ptr<TlsTransport> MakeTransport(const std::string& ca_file, bool verify = true, WaitHooks hooks = {}) {
  TlsOptions options;
  options.ca_file = ca_file;
  options.verify = verify;
  std::string error;
  auto transport = TlsTransport::Create(options, std::make_unique<PosixTransport>(hooks), &error);
  EXPECT_NE(transport, nullptr) << error;
  return transport;
}

// Sends one HTTP/1.0 request and returns everything the server answered.
std::string Exchange(Connection* connection, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
  EXPECT_EQ(connection->Send(request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  while (connection->WaitReadable(5) == 1) {
    ssize_t n = connection->Read(buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

std::vector<std::string> ServerArgs(const std::string& stem) {
  return {"--tls-cert", Cert(stem), "--tls-key", Key(stem)};
}

class TlsTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/clmr-tls-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    g_certs = dir;
    const std::string command =
        "python3 " + std::string(CRAWLMERE_SOURCE_DIR) + "/tests/support/tls_certs.py " + g_certs;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() {
    const std::string command = "rm -rf " + g_certs;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
};

TEST_F(TlsTransportTest, FetchesOverVerifiedTlsAndResumesTheSession) {
  ScriptedServerProcess server({Route("/page").Body("secret body")}, "", ServerArgs("good"));
  ASSERT_GT(server.port(), 0);
  auto transport = MakeTransport(Cert("ca"));
  const sockaddr_in address = Loopback(server.port());
  for (int round = 0; round < 3; ++round) {
    ConnectResult result = transport->Connect(TlsRequest(address, "localhost"));
    ASSERT_EQ(result.error, kConnectOk) << result.reason;
    const std::string answer = Exchange(result.connection.get(), "/page");
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\nsecret body"), std::string::npos) << answer;
  }
  // The first handshake is a full one; the next ones resume its session.
  EXPECT_EQ(transport->full_handshakes(), 1);
  EXPECT_EQ(transport->resumed_handshakes(), 2);
  const std::vector<std::string>& requests = server.Stop();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], "GET /page HTTP/1.0\r\nHost: localhost\r\n\r\n");
}

TEST_F(TlsTransportTest, SessionsAreKeptPerServerName) {
  ScriptedServerProcess server({Route("/").Body("x")}, "", ServerArgs("good"));
  auto transport = MakeTransport(Cert("ca"));
  const sockaddr_in address = Loopback(server.port());
  for (const char* name : {"localhost", "127.0.0.1", "localhost", "127.0.0.1"}) {
    ConnectResult result = transport->Connect(TlsRequest(address, name));
    ASSERT_EQ(result.error, kConnectOk) << name << ": " << result.reason;
    Exchange(result.connection.get(), "/");
  }
  EXPECT_EQ(transport->full_handshakes(), 2);
  EXPECT_EQ(transport->resumed_handshakes(), 2);
}

struct VerifyCase {
  const char* certificate;  // stem of the server's certificate
  const char* server_name;  // the name the client asks for
  bool trust_ca;            // the private CA is given as CaFile
  bool verify;
  int error;
  const char* reason;
};

TEST_F(TlsTransportTest, VerificationOutcomes) {
  const VerifyCase cases[] = {
      {"good", "localhost", true, true, kConnectOk, ""},
      {"good", "127.0.0.1", true, true, kConnectOk, ""},
      {"good", "[::1]", true, true, kConnectOk, ""},
      {"good", "wrong.example", true, true, kTlsVerifyFailed, "name mismatch"},
      {"good", "localhost", false, true, kTlsVerifyFailed, "unknown issuer"},
      {"wrong", "localhost", true, true, kTlsVerifyFailed, "name mismatch"},
      {"expired", "localhost", true, true, kTlsVerifyFailed, "expired"},
      // Without verification every one of them is accepted.
      {"wrong", "localhost", false, false, kConnectOk, ""},
      {"expired", "localhost", false, false, kConnectOk, ""},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " as " + c.server_name);
    ScriptedServerProcess server({Route("/").Body("ok")}, "", ServerArgs(c.certificate));
    auto transport = MakeTransport(c.trust_ca ? Cert("ca") : "", c.verify);
    const sockaddr_in address = Loopback(server.port());
    ConnectResult result = transport->Connect(TlsRequest(address, c.server_name));
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.connection != nullptr, c.error == kConnectOk);
    if (result.connection) {
      EXPECT_NE(Exchange(result.connection.get(), "/").find("\r\n\r\nok"), std::string::npos);
    }
  }
}

// A TLS server (OpenSSL too) over the server ends of a memory transport, on
// its own thread: each connection gets a handshake with the certificate
// named by stem, one request read up to its empty line, the answer, and a
// close_notify.
class MemoryTlsServer {
 public:
  MemoryTlsServer(MemoryTransport* transport, const std::string& stem, std::string answer)
      : transport_(transport), answer_(std::move(answer)) {
    context_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(context_, Cert(stem).c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context_, Key(stem).c_str(), SSL_FILETYPE_PEM), 1);
    thread_ = std::thread([this] {
      while (std::unique_ptr<Connection> end = transport_->Accept()) Serve(end.get());
    });
  }
  ~MemoryTlsServer() {
    Stop();
    SSL_CTX_free(context_);
  }
  // Waits for the connections made so far to end; the requests read.
  const std::vector<std::string>& Stop() {
    transport_->Shutdown();
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  void Serve(Connection* end) {
    SSL* ssl = SSL_new(context_);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    auto flush = [&] {
      char buffer[4096];
      int n;
      while ((n = BIO_read(out, buffer, sizeof buffer)) > 0) end->Send(buffer, static_cast<std::size_t>(n));
    };
    // False at the end of the client's stream.
    auto feed = [&] {
      char buffer[4096];
      const ssize_t n = end->Read(buffer, sizeof buffer);
      if (n <= 0) return false;
      BIO_write(in, buffer, static_cast<int>(n));
      return true;
    };
    bool shaken = false;
    for (;;) {
      const int rc = SSL_accept(ssl);
      flush();
      if (rc == 1) {
        shaken = true;
        break;
      }
      if (SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ || !feed()) break;
    }
    std::string request;
    while (shaken && request.find("\r\n\r\n") == std::string::npos) {
      char buffer[4096];
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      flush();
      if (n > 0) {
        request.append(buffer, static_cast<std::size_t>(n));
      } else if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ || !feed()) {
        break;
      }
    }
    if (shaken) {
      requests_.push_back(request);
      SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
      SSL_shutdown(ssl);
      flush();
    }
    end->Close();
    SSL_free(ssl);
    ERR_clear_error();
  }

  MemoryTransport* transport_;
  std::string answer_;
  SSL_CTX* context_ = nullptr;
  std::vector<std::string> requests_;  // read on the server's thread until Stop
  std::thread thread_;
};

// TLS wraps any transport: here one with no socket at all. The handshake,
// the verification outcomes, the request and its answer, and the session
// kept for the next connection all go through the inner connection.
TEST_F(TlsTransportTest, RunsOverAnyTransport) {
  struct Case {
    const char* certificate;
    const char* server_name;
    bool trust_ca;
    int error;
    const char* reason;
  } cases[] = {
      {"good", "localhost", true, kConnectOk, ""},
      {"good", "wrong.example", true, kTlsVerifyFailed, "name mismatch"},
      {"good", "localhost", false, kTlsVerifyFailed, "unknown issuer"},
      {"expired", "localhost", true, kTlsVerifyFailed, "expired"},
  };
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nsecret";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " as " + c.server_name);
    MemoryTransport memory;
    MemoryTlsServer server(&memory, c.certificate, answer);
    TlsOptions options;
    options.ca_file = c.trust_ca ? Cert("ca") : "";
    std::string error;
    auto transport = TlsTransport::Create(options, &memory, &error);
    ASSERT_NE(transport, nullptr) << error;
    // The address only names the server's kept session.
    const sockaddr_in address = Loopback(443);
    const int rounds = c.error == kConnectOk ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
      ConnectResult result = transport->Connect(TlsRequest(address, c.server_name));
      EXPECT_EQ(result.error, c.error);
      EXPECT_EQ(result.reason, c.reason);
      ASSERT_EQ(result.connection != nullptr, c.error == kConnectOk);
      if (result.connection) {
        EXPECT_EQ(Exchange(result.connection.get(), "/page"), answer);
      }
    }
    const std::vector<std::string>& requests = server.Stop();
    if (c.error == kConnectOk) {
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1], "GET /page HTTP/1.0\r\nHost: localhost\r\n\r\n");
      // The second connection resumed the session the first one was given.
      EXPECT_EQ(transport->full_handshakes(), 1);
      EXPECT_EQ(transport->resumed_handshakes(), 1);
    } else {
      EXPECT_TRUE(requests.empty());
    }
    // The inner transport was asked for plain connections that send small
    // writes at once.
    for (const MemoryTransport::Seen& seen : memory.requests()) {
      EXPECT_FALSE(seen.tls);
      EXPECT_TRUE(seen.no_delay);
    }
    EXPECT_EQ(memory.requests().size(), static_cast<std::size_t>(rounds));
  }
}

// A plain request passes through to the inner transport as it came.
TEST_F(TlsTransportTest, PlainRequestsGoToTheInnerTransportUnchanged) {
  MemoryTransport memory;
  std::string error;
  auto transport = TlsTransport::Create(TlsOptions{}, &memory, &error);
  ASSERT_NE(transport, nullptr) << error;
  const sockaddr_in address = Loopback(80);
  ConnectRequest request = TlsRequest(address, "localhost");
  request.tls = false;
  ConnectResult result = transport->Connect(request);
  ASSERT_EQ(result.error, kConnectOk);
  ASSERT_NE(result.connection, nullptr);
  std::unique_ptr<Connection> server = memory.Accept();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(result.connection->Send("plain", 5), 5);
  char buffer[8] = {};
  ASSERT_EQ(server->Read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "plain");
  ASSERT_EQ(memory.requests().size(), 1u);
  EXPECT_FALSE(memory.requests()[0].tls);
  EXPECT_FALSE(memory.requests()[0].no_delay);
}

TEST_F(TlsTransportTest, UnreadableCaFileIsRefused) {
  TlsOptions options;
  options.ca_file = g_certs + "/missing.pem";
  std::string error;
  EXPECT_EQ(TlsTransport::Create(options, std::make_unique<PosixTransport>(WaitHooks{}), &error), nullptr);
  EXPECT_NE(error.find("missing.pem"), std::string::npos);
}

// A listening socket that is never accepted from: the TCP connect succeeds
// and the server never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

int g_interrupts = 0;
// Counts in the int its context points at.
void CountInterrupt(void* context) { ++*static_cast<int*>(context); }
void OnAlarm(int) {}

TEST_F(TlsTransportTest, StalledHandshakeEndsAtTheSilenceLimitThroughSignals) {
  SilentListener listener;
  // Signals arrive during the wait; each one reaches the hook and the wait
  // goes on with what is left of its limit.
  struct sigaction action {};
  action.sa_handler = OnAlarm;
  struct sigaction previous {};
  sigaction(SIGALRM, &action, &previous);
  g_interrupts = 0;
  WaitHooks hooks;
  hooks.after_interrupt = CountInterrupt;
  hooks.context = &g_interrupts;
  auto transport = MakeTransport(Cert("ca"), true, hooks);
  const sockaddr_in address = Loopback(listener.port());
  const pthread_t self = pthread_self();
  std::thread ticker([self] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pthread_kill(self, SIGALRM);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  ConnectResult result = transport->Connect(TlsRequest(address, "localhost", 2));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ticker.join();
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(result.error, kTlsHandshakeFailed);
  EXPECT_EQ(result.reason, "timed out");
  EXPECT_EQ(result.connection, nullptr);
  EXPECT_EQ(g_interrupts, 3);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::seconds(4));
}

TEST_F(TlsTransportTest, PlainTextInsteadOfATlsRecordIsAProtocolError) {
  SilentListener listener;
  std::thread server([&listener] {
    int fd = ::accept(listener.fd(), nullptr, nullptr);
    if (fd < 0) return;
    const char reply[] = "HTTP/1.0 200 OK\r\n\r\nnot a TLS record at all\r\n";
    (void)::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    ::close(fd);
  });
  auto transport = MakeTransport(Cert("ca"));
  const sockaddr_in address = Loopback(listener.port());
  ConnectResult result = transport->Connect(TlsRequest(address, "localhost"));
  server.join();
  EXPECT_EQ(result.error, kTlsHandshakeFailed);
  EXPECT_EQ(result.reason, "protocol error");
}

TEST_F(TlsTransportTest, RefusedConnectIsAConnectFailure) {
  int port = 0;
  {
    SilentListener closed_again;
    port = closed_again.port();
  }
  auto transport = MakeTransport("");
  const sockaddr_in address = Loopback(port);
  ConnectResult result = transport->Connect(TlsRequest(address, "localhost"));
  EXPECT_EQ(result.error, kConnectFailed);
  EXPECT_EQ(result.connection, nullptr);
}

TEST_F(TlsTransportTest, PlainRequestsGetAPlainConnection) {
  ScriptedServerProcess server({Route("/plain").Body("clear text")});
  auto transport = MakeTransport("");
  const sockaddr_in address = Loopback(server.port());
  ConnectRequest request = TlsRequest(address, "localhost");
  request.tls = false;
  ConnectResult result = transport->Connect(request);
  ASSERT_EQ(result.error, kConnectOk);
  EXPECT_NE(Exchange(result.connection.get(), "/plain").find("\r\n\r\nclear text"), std::string::npos);
  EXPECT_EQ(transport->full_handshakes() + transport->resumed_handshakes(), 0);
}

// tests/support/tls_fault_server.py as a child process: an https server
// that ends its answers the wrong way. Serves until stopped.
class TlsFaultServerProcess {
 public:
  explicit TlsFaultServerProcess(const std::vector<std::string>& options) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0) return;
    if (pipe(from_child) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      std::vector<std::string> args = {"python3",
                                       std::string(CRAWLMERE_SOURCE_DIR) + "/tests/support/tls_fault_server.py",
                                       "--tls-cert", Cert("good"), "--tls-key", Key("good")};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_fd_ = to_child[1];
    std::string line;
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    close(from_child[0]);
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  }
  ~TlsFaultServerProcess() {
    if (pid_ <= 0) return;
    close(stdin_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  TlsFaultServerProcess(const TlsFaultServerProcess&) = delete;
  TlsFaultServerProcess& operator=(const TlsFaultServerProcess&) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// Only a close (with or without a close_notify) ends the stream. A reset,
// and a record that fails its integrity check, are failures that say so:
// what came before them may be only part of an answer without a length.
TEST_F(TlsTransportTest, OnlyACloseEndsTheStream) {
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>no length</p>";
  char answer_file[] = "/tmp/clmr-answer-XXXXXX";
  const int fd = mkstemp(answer_file);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  close(fd);
  const struct {
    const char* ending;
    ssize_t last_read;
    int error;  // errno of a failed last read
  } cases[] = {
      {"close_notify", 0, 0},
      {"close", 0, 0},  // many servers end so: accepted as the end
      {"reset", -1, ECONNRESET},
      {"bad_mac", -1, EBADMSG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    TlsFaultServerProcess server({"--ending", c.ending, "--answer-file", answer_file});
    ASSERT_GT(server.port(), 0);
    auto transport = MakeTransport(Cert("ca"));
    const sockaddr_in address = Loopback(server.port());
    ConnectResult result = transport->Connect(TlsRequest(address, "localhost"));
    ASSERT_EQ(result.error, kConnectOk) << result.reason;
    Connection* connection = result.connection.get();
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(connection->Send(request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string received;
    char buffer[4096];
    ssize_t n = 0;
    errno = 0;
    while (connection->WaitReadable(10) == 1 && (n = connection->Read(buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    const int error = errno;
    EXPECT_EQ(received, answer);
    EXPECT_EQ(n, c.last_read);
    if (c.last_read < 0) {
      EXPECT_EQ(error, c.error) << std::strerror(error);
    }
  }
  unlink(answer_file);
}

// The silence limit bounds the whole handshake: a server that sends it a
// byte at a time, each well within the limit, does not hold the connect.
TEST_F(TlsTransportTest, HandshakeSentAByteAtATimeEndsAtTheSilenceLimit) {
  // The server would go on for 20 seconds; the limit is 1.
  TlsFaultServerProcess server({"--trickle", "0.25", "--trickle-for", "20"});
  ASSERT_GT(server.port(), 0);
  auto transport = MakeTransport(Cert("ca"));
  const sockaddr_in address = Loopback(server.port());
  ConnectResult result = transport->Connect(TlsRequest(address, "localhost", 1));
  EXPECT_EQ(result.error, kTlsHandshakeFailed);
  EXPECT_EQ(result.reason, "timed out");
  EXPECT_EQ(result.connection, nullptr);
}

TEST(VerifyFailureReason, NamesTheCommonCauses) {
  const struct {
    long result;
    const char* reason;
  } cases[] = {
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "unknown issuer"},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "unknown issuer"},
      {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, "unknown issuer"},
      {X509_V_ERR_CERT_HAS_EXPIRED, "expired"},
      {X509_V_ERR_CERT_NOT_YET_VALID, "not yet valid"},
      {X509_V_ERR_HOSTNAME_MISMATCH, "name mismatch"},
      {X509_V_ERR_IP_ADDRESS_MISMATCH, "name mismatch"},
      {X509_V_ERR_CERT_REVOKED, "certificate revoked"},
  };
  for (const auto& c : cases) EXPECT_EQ(VerifyFailureReason(c.result), c.reason) << c.result;
}

}  // namespace
