#include "crawlmere/platform/tls_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>

struct TlsTransport::State {
  SSL_CTX* context = nullptr;
  // Server key (name, address, port) -> the last session it gave; owned.
  std::map<std::string, SSL_SESSION*> sessions;
  // Opens the connections that TLS runs over, and plain ones; owned_inner
  // when the transport owns it.
  std::unique_ptr<Transport> owned_inner;
  Transport* inner = nullptr;
  // How the records reach the inner connections; owned.
  BIO_METHOD* connection_bio = nullptr;
  bool verify = true;
  ~State() {
    for (auto& kept : sessions) SSL_SESSION_free(kept.second);
    if (context != nullptr) SSL_CTX_free(context);
    if (connection_bio != nullptr) BIO_meth_free(connection_bio);
  }
};

namespace {

// The records go through the inner connection, which the BIO borrows: a
// read or a send that would have to wait asks the library to retry, and the
// TLS connection waits on the inner connection before it does.
bool WouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int ConnectionBioRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  auto* connection = static_cast<Connection*>(BIO_get_data(bio));
  if (connection == nullptr || size <= 0) return 0;
  const ssize_t n = connection->ReadSome(buffer, static_cast<std::size_t>(size));
  if (n < 0 && WouldWait(errno)) BIO_set_retry_read(bio);
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(n);
}

int ConnectionBioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  auto* connection = static_cast<Connection*>(BIO_get_data(bio));
  if (connection == nullptr || size <= 0) return 0;
  const ssize_t n = connection->SendSome(data, static_cast<std::size_t>(size));
  if (n < 0 && WouldWait(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

long ConnectionBioControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

int ConnectionBioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* NewConnectionBioMethod() {
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "crawlmere connection");
  if (method == nullptr) return nullptr;
  BIO_meth_set_write(method, ConnectionBioWrite);
  BIO_meth_set_read(method, ConnectionBioRead);
  BIO_meth_set_ctrl(method, ConnectionBioControl);
  BIO_meth_set_create(method, ConnectionBioCreate);
  return method;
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

// TLS over a connection of the inner transport, which keeps owning its
// socket or whatever carries its bytes.
class TlsConnection : public Connection {
 public:
  TlsConnection(std::unique_ptr<Connection> plain, SSL* ssl, std::string key, int silence)
      : plain_(std::move(plain)), ssl_(ssl), key_(std::move(key)), silence_(silence) {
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
    return plain_->WaitUntil(POLLIN | POLLPRI, DeadlineAfter(seconds));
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

  int Descriptor() const override { return plain_->Descriptor(); }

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
    if (error == SSL_ERROR_WANT_READ) return plain_->WaitUntil(POLLIN, DeadlineAfter(silence_));
    if (error == SSL_ERROR_WANT_WRITE) return plain_->WaitUntil(POLLOUT, DeadlineAfter(silence_));
    ERR_clear_error();
    return -1;
  }

  std::unique_ptr<Connection> plain_;
  SSL* ssl_;
  std::string key_;
  int silence_;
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

std::unique_ptr<TlsTransport> TlsTransport::Create(const TlsOptions& options, std::unique_ptr<Transport> inner,
                                                   std::string* error) {
  Transport* borrowed = inner.get();
  std::unique_ptr<TlsTransport> transport = Create(options, borrowed, error);
  if (transport != nullptr) transport->state_->owned_inner = std::move(inner);
  return transport;
}

std::unique_ptr<TlsTransport> TlsTransport::Create(const TlsOptions& options, Transport* inner, std::string* error) {
  auto state = std::make_unique<State>();
  state->inner = inner;
  state->verify = options.verify;
  state->connection_bio = NewConnectionBioMethod();
  state->context = SSL_CTX_new(TLS_client_method());
  if (inner == nullptr || state->connection_bio == nullptr || state->context == nullptr) {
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
  // The handshake's last flight and the request go out as separate small
  // writes; without TCP_NODELAY the request waits for the server's delayed
  // acknowledgement of the first (tens of milliseconds per connection).
  plain_request.no_delay = request.tls;
  ConnectResult result = state_->inner->Connect(plain_request);
  if (!request.tls || result.error != kConnectOk) return result;
  std::unique_ptr<Connection> plain = std::move(result.connection);

  SSL* ssl = SSL_new(state_->context);
  BIO* bio = ssl != nullptr ? BIO_new(state_->connection_bio) : nullptr;
  if (bio == nullptr) {
    if (ssl != nullptr) SSL_free(ssl);
    ERR_clear_error();
    result.error = kTlsHandshakeFailed;
    result.reason = "protocol error";
    return result;
  }
  // The BIO borrows the connection, which the TLS connection below owns
  // and outlives the SSL that owns the BIO.
  BIO_set_data(bio, plain.get());
  SSL_set_bio(ssl, bio, bio);
  Connection* carrier = plain.get();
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
      std::make_unique<TlsConnection>(std::move(plain), ssl, key, request.silence_seconds);
  // The whole handshake must end within the silence limit: a server that
  // sends it a byte at a time would restart a limit on each wait.
  const long deadline = DeadlineAfter(request.silence_seconds);
  for (;;) {
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    int error = SSL_get_error(ssl, rc);
    int waited = -1;
    if (error == SSL_ERROR_WANT_READ) {
      waited = carrier->WaitUntil(POLLIN, deadline);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      waited = carrier->WaitUntil(POLLOUT, deadline);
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
