#include "crawlmere/platform/tls_transport.h"

#include "crawlmere/platform/posix_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

struct TlsTransport::State {
  explicit State(WaitHooks wait_hooks) : hooks(wait_hooks), plain(wait_hooks) {}
  SSL_CTX* context = nullptr;
  // Server key (name, address, port) -> the last session it gave; owned.
  std::map<std::string, SSL_SESSION*> sessions;
  WaitHooks hooks;
  // Opens the TCP connections that TLS runs over, and plain ones.
  PosixTransport plain;
  bool verify = true;
  ~State() {
    for (auto& kept : sessions) SSL_SESSION_free(kept.second);
    if (context != nullptr) SSL_CTX_free(context);
  }
};

namespace {

long MillisecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A deadline in milliseconds of the monotonic clock, seconds from now; 0
// (no deadline) for a limit of 0.
long DeadlineAfter(int seconds) { return seconds > 0 ? MillisecondsNow() + seconds * 1000L : 0; }

// Waits until fd has one of the events: 1 ready, 0 when the deadline
// passed (0 = none; a deadline already past does not even look), -1 on
// failure. An interrupted wait goes on with what is left until the
// deadline, so a stream of signals cannot stretch it.
int WaitUntil(int fd, short events, long deadline, const WaitHooks& hooks) {
  if (hooks.before_wait != nullptr) hooks.before_wait();
  for (;;) {
    int timeout = -1;
    if (deadline > 0) {
      const long left = deadline - MillisecondsNow();
      if (left <= 0) return 0;
      timeout = static_cast<int>(left);
    }
    pollfd p[2] = {{fd, events, 0}, {hooks.cancel_fd, POLLIN, 0}};
    const nfds_t count = hooks.cancel_fd >= 0 ? 2 : 1;
    int rc = ::poll(p, count, timeout);
    if (rc > 0 && count == 2 && p[1].revents != 0) {
      errno = ECANCELED;
      return -1;
    }
    if (rc > 0) return 1;
    if (rc == 0) return 0;
    if (errno != EINTR) return -1;
    if (hooks.after_interrupt != nullptr) hooks.after_interrupt();
  }
}

// The same with a limit in seconds from now (0 = no limit).
int WaitFor(int fd, short events, int seconds, const WaitHooks& hooks) {
  return WaitUntil(fd, events, DeadlineAfter(seconds), hooks);
}

// The errno that tells the reader why a read failed with the TLS library's
// error: a record that failed its integrity check (a forged or damaged
// record) is EBADMSG, any other protocol failure EPROTO.
int ProtocolErrno() {
  const unsigned long error = ERR_peek_error();
  if (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC) {
    return EBADMSG;
  }
  return EPROTO;
}

// The key under which a server's session is kept: the name it must prove,
// and the numeric address and port it was reached at.
std::string SessionKey(const ConnectRequest& request) {
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  getnameinfo(request.address, request.address_length, host, sizeof host, port, sizeof port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  std::string key(request.server_name);
  key += '|';
  key += host;
  key += '|';
  key += port;
  return key;
}

// The name without the brackets of an IPv6 literal.
std::string BareName(std::string_view name) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  return std::string(name);
}

bool IsAddressLiteral(const std::string& name) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// Index of the SSL's pointer to the key of its session.
int SessionKeyIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Keeps each new session the server gives (after the handshake in TLS 1.3,
// while the response is read) under the connection's server key.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* state = static_cast<TlsTransport::State*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, SessionKeyIndex()));
  if (state == nullptr || key == nullptr) return 0;
  auto [slot, inserted] = state->sessions.emplace(*key, session);
  if (!inserted) {
    SSL_SESSION_free(slot->second);
    slot->second = session;
  }
  return 1;  // the session is ours now
}

// TLS over a plain connection of the POSIX transport, which keeps owning
// the socket.
class TlsConnection : public Connection {
 public:
  TlsConnection(std::unique_ptr<PosixConnection> plain, SSL* ssl, std::string key, int silence, WaitHooks hooks)
      : plain_(std::move(plain)), ssl_(ssl), key_(std::move(key)), silence_(silence), hooks_(hooks) {
    SSL_set_ex_data(ssl_, SessionKeyIndex(), &key_);
  }
  ~TlsConnection() override { Close(); }

  ssize_t Send(const void* data, std::size_t size) override {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
      if (ssl_ == nullptr) return -1;
      std::size_t n = 0;
      int rc = SSL_write_ex(ssl_, p + done, size - done, &n);
      if (rc == 1) {
        done += n;
        continue;
      }
      if (WaitAfter(rc) != 1) return -1;
    }
    return static_cast<ssize_t>(done);
  }

  int WaitReadable(int seconds) override {
    if (ssl_ == nullptr) return -1;
    if (SSL_pending(ssl_) > 0) return 1;
    // A limit of 0 only looks, as on a plain connection.
    if (seconds <= 0) return plain_->WaitReadable(0);
    return WaitFor(plain_->fd(), POLLIN | POLLPRI, seconds, hooks_);
  }

  // The end of the stream is a close_notify, or a close without one: an
  // HTTP/1.0 server ends an answer without a length by closing, and many
  // do so without a close_notify (an answer with a length is checked
  // against it by the reader). Anything else is a failure that must not
  // pass for the end: a reset connection (errno from the socket), a record
  // that fails its integrity check (EBADMSG), another protocol failure
  // (EPROTO), silence past the limit inside a record (ETIMEDOUT).
  ssize_t Read(void* buffer, std::size_t size) override {
    for (;;) {
      if (ssl_ == nullptr) {
        errno = EBADF;
        return -1;
      }
      std::size_t n = 0;
      errno = 0;
      int rc = SSL_read_ex(ssl_, buffer, size, &n);
      if (rc == 1) return static_cast<ssize_t>(n);
      const int error = SSL_get_error(ssl_, rc);
      const int saved = errno;
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        const int waited = WaitAfter(rc);
        if (waited == 1) continue;
        if (waited == 0) errno = ETIMEDOUT;
        return -1;
      }
      if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return 0;
      }
      errno = error == SSL_ERROR_SYSCALL ? (saved != 0 ? saved : EIO) : ProtocolErrno();
      const int failure = errno;
      ERR_clear_error();
      errno = failure;
      return -1;
    }
  }

  int Descriptor() const override { return plain_->fd(); }

  void Close() override {
    if (ssl_ != nullptr) {
      // One try at a close_notify; the socket is closed regardless.
      if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
      SSL_free(ssl_);
      ssl_ = nullptr;
      ERR_clear_error();
    }
    plain_->Close();
  }

 private:
  // After a call that could not finish: waits for what the library needs.
  // 1 to try again, 0 when the silence limit passed, -1 on failure.
  int WaitAfter(int rc) {
    int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ) return WaitFor(plain_->fd(), POLLIN, silence_, hooks_);
    if (error == SSL_ERROR_WANT_WRITE) return WaitFor(plain_->fd(), POLLOUT, silence_, hooks_);
    ERR_clear_error();
    return -1;
  }

  std::unique_ptr<PosixConnection> plain_;
  SSL* ssl_;
  std::string key_;
  int silence_;
  WaitHooks hooks_;
};

}  // namespace

std::string VerifyFailureReason(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "unknown issuer";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "not yet valid";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "name mismatch";
    default:
      return X509_verify_cert_error_string(verify_result);
  }
}

std::unique_ptr<TlsTransport> TlsTransport::Create(const TlsOptions& options, std::string* error) {
  auto state = std::make_unique<State>(options.hooks);
  state->verify = options.verify;
  state->context = SSL_CTX_new(TLS_client_method());
  if (state->context == nullptr) {
    *error = "no TLS context";
    return nullptr;
  }
  SSL_CTX* context = state->context;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // An HTTP/1.0 server ends its answer by closing, often without a
  // close_notify: that is the end of the stream, not an error that would
  // also make the session unfit for resumption.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_app_data(context, state.get());
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, KeepNewSession);
  if (options.verify) {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(context);
    if (!options.ca_file.empty() && SSL_CTX_load_verify_locations(context, options.ca_file.c_str(), nullptr) != 1) {
      ERR_clear_error();
      *error = "cannot read the CA file " + options.ca_file;
      return nullptr;
    }
  } else {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }
  if (!options.alpn.empty() &&
      SSL_CTX_set_alpn_protos(context, reinterpret_cast<const unsigned char*>(options.alpn.data()),
                              static_cast<unsigned>(options.alpn.size())) != 0) {
    ERR_clear_error();
    *error = "cannot offer ALPN";
    return nullptr;
  }
  ERR_clear_error();
  return std::unique_ptr<TlsTransport>(new TlsTransport(std::move(state)));
}

TlsTransport::TlsTransport(std::unique_ptr<State> state) : state_(std::move(state)) {}

TlsTransport::~TlsTransport() = default;

ConnectResult TlsTransport::Connect(const ConnectRequest& request) {
  ConnectRequest plain_request = request;
  plain_request.tls = false;
  ConnectResult result = state_->plain.Connect(plain_request);
  if (!request.tls || result.error != kConnectOk) return result;
  // The plain transport makes only POSIX connections.
  std::unique_ptr<PosixConnection> plain(static_cast<PosixConnection*>(result.connection.release()));
  const int fd = plain->fd();
  // The handshake's last flight and the request go out as separate small
  // writes; without this the request waits for the server's delayed
  // acknowledgement of the first (tens of milliseconds per connection).
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    result.error = kConnectFailed;
    return result;
  }

  SSL* ssl = SSL_new(state_->context);
  if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
    if (ssl != nullptr) SSL_free(ssl);
    ERR_clear_error();
    result.error = kTlsHandshakeFailed;
    result.reason = "protocol error";
    return result;
  }
  const std::string name = BareName(request.server_name);
  if (IsAddressLiteral(name)) {
    if (state_->verify) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    if (state_->verify) SSL_set1_host(ssl, name.c_str());
  }
  std::string key = SessionKey(request);
  auto kept = state_->sessions.find(key);
  if (kept != state_->sessions.end()) SSL_set_session(ssl, kept->second);

  // The connection owns the SSL and the socket from here, so every way out
  // below frees both.
  auto connection =
      std::make_unique<TlsConnection>(std::move(plain), ssl, key, request.silence_seconds, state_->hooks);
  // The whole handshake must end within the silence limit: a server that
  // sends it a byte at a time would restart a limit on each wait.
  const long deadline = DeadlineAfter(request.silence_seconds);
  for (;;) {
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    int error = SSL_get_error(ssl, rc);
    int waited = -1;
    if (error == SSL_ERROR_WANT_READ) {
      waited = WaitUntil(SSL_get_fd(ssl), POLLIN, deadline, state_->hooks);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      waited = WaitUntil(SSL_get_fd(ssl), POLLOUT, deadline, state_->hooks);
    }
    if (waited == 1) continue;
    long verify = SSL_get_verify_result(ssl);
    ERR_clear_error();
    if (waited == 0) {
      result.error = kTlsHandshakeFailed;
      result.reason = "timed out";
    } else if (state_->verify && verify != X509_V_OK) {
      result.error = kTlsVerifyFailed;
      result.reason = VerifyFailureReason(verify);
    } else {
      result.error = kTlsHandshakeFailed;
      result.reason = "protocol error";
    }
    // A failed handshake sends no close_notify.
    SSL_set_quiet_shutdown(ssl, 1);
    return result;
  }
  const unsigned char* picked = nullptr;
  unsigned picked_length = 0;
  SSL_get0_alpn_selected(ssl, &picked, &picked_length);
  if (picked != nullptr) result.protocol.assign(reinterpret_cast<const char*>(picked), picked_length);
  if (SSL_session_reused(ssl)) {
    ++resumed_;
  } else {
    ++full_;
  }
  result.connection = std::move(connection);
  return result;
}
