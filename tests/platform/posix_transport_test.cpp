// The POSIX transport and connection on loopback sockets: exact bytes both
// ways, the waits' results, refused connects and closing twice.
#include "crawlmere/platform/posix_transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "crawlmere/platform/curses_console.h"

namespace {

int g_before_waits = 0;
// Counts in the int its context points at.
void CountBeforeWait(void* context) { ++*static_cast<int*>(context); }

// A listening loopback socket on a port of the system's choosing.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address_;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0 || ::listen(fd_, 4) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Accept() { return ::accept(fd_, nullptr, nullptr); }
  ConnectRequest Request() const {
    ConnectRequest request;
    request.address = reinterpret_cast<const sockaddr*>(&address_);
    request.address_length = sizeof address_;
    return request;
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

TEST(PosixTransport, CarriesExactBytesBothWaysAndEndsTheStream) {
  Listener listener;
  g_before_waits = 0;
  PosixTransport transport(WaitHooks{CountBeforeWait, nullptr, -1, &g_before_waits});
  ConnectResult result = transport.Connect(listener.Request());
  ASSERT_EQ(result.error, kConnectOk);
  ASSERT_NE(result.connection, nullptr);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  EXPECT_EQ(result.connection->Send(request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char got[64] = {};
  ASSERT_EQ(::read(peer, got, sizeof got), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(std::string(got, request.size()), request);

  EXPECT_EQ(result.connection->WaitReadable(0), 0);  // nothing sent yet
  ASSERT_EQ(::write(peer, "answer", 6), 6);
  ::close(peer);
  EXPECT_EQ(result.connection->WaitReadable(5), 1);
  char buffer[16] = {};
  EXPECT_EQ(result.connection->Read(buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "answer");
  EXPECT_EQ(result.connection->Read(buffer, sizeof buffer), 0);
  // The connect and every wait and read showed held-back output first.
  EXPECT_EQ(g_before_waits, 1 + 2 + 2);

  result.connection->Close();
  result.connection->Close();  // harmless
  EXPECT_EQ(result.connection->Read(buffer, sizeof buffer), -1);
  EXPECT_EQ(result.connection->Send("x", 1), -1);
}

TEST(PosixTransport, RefusedConnectKeepsErrnoAndGivesNoConnection) {
  // The address of a listener that has gone again: nothing listens there.
  sockaddr_in address{};
  {
    Listener gone;
    address = *reinterpret_cast<const sockaddr_in*>(gone.Request().address);
  }
  ConnectRequest request;
  request.address = reinterpret_cast<const sockaddr*>(&address);
  request.address_length = sizeof address;
  PosixTransport transport(WaitHooks{});
  errno = 0;
  ConnectResult result = transport.Connect(request);
  EXPECT_EQ(result.error, kConnectFailed);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(result.connection, nullptr);
}

TEST(PosixTransport, OffersNoEncryptedConnection) {
  Listener listener;
  ConnectRequest request = listener.Request();
  request.tls = true;
  PosixTransport transport(WaitHooks{});
  ConnectResult result = transport.Connect(request);
  EXPECT_EQ(result.error, kTlsHandshakeFailed);
  EXPECT_EQ(result.connection, nullptr);
  EXPECT_FALSE(result.reason.empty());
}

TEST(PosixConnection, PeerThatClosedGivesAFailedSendNotASignal) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  PosixConnection connection(fds[0], WaitHooks{});
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(connection.Send(big.data(), big.size()), -1);
}

// Before it is opened (unit tests, a run that ends early) the console is
// closed: it writes nothing, has no keyboard and closes harmlessly.
TEST(CursesConsole, ClosedConsoleDoesNothing) {
  CursesConsole console;
  EXPECT_FALSE(console.IsOpen());
  EXPECT_FALSE(console.HasKeyboard());
  EXPECT_EQ(console.ReadKey(0), kConsoleEndOfInput);
  console.Write("never shown");
  console.SetEcho(true);
  console.SetCharacterMode(false);
  console.Clear();
  console.Flush();
  console.Close();
  console.Close();
  EXPECT_FALSE(console.IsOpen());
}

}  // namespace
