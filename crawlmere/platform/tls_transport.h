#pragma once
// A transport that wraps another: plain requests go straight to the inner
// transport, and a request that asks for it gets a TLS connection over one
// of the inner transport's connections (OpenSSL, TLS 1.2 or later, SNI,
// chain and host-name verification). Sessions are kept per server and
// address so that the next connection to the same server resumes instead of
// doing a full handshake.
#include <map>
#include <memory>
#include <string>

#include "crawlmere/platform/connection.h"

struct TlsOptions {
  // PEM file of extra trust anchors, added to the system's; empty for none.
  std::string ca_file;
  // False: the server's certificate is not checked at all.
  bool verify = true;
  // Protocols offered by ALPN, in its wire format (length-prefixed names);
  // empty, the default, offers none. The one picked is the result's
  // protocol.
  std::string alpn;
};

class TlsTransport : public Transport {
 public:
  // Makes a transport over inner, or null with *error saying why (a CA file
  // that cannot be read, no TLS library context). Every wait, of the
  // handshake and of the connections, is a wait of the inner connection.
  // The first form owns inner; the second borrows it, and inner must
  // outlive the transport and every connection it made.
  static std::unique_ptr<TlsTransport> Create(const TlsOptions& options, std::unique_ptr<Transport> inner,
                                              std::string* error);
  static std::unique_ptr<TlsTransport> Create(const TlsOptions& options, Transport* inner, std::string* error);
  ~TlsTransport() override;
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  // Connects to request.address through the inner transport. With
  // request.tls, runs the handshake with
  // request.server_name as SNI and as the name the certificate must carry;
  // the whole handshake must end within request.silence_seconds (else
  // kTlsHandshakeFailed, "timed out"). The connection's own waits inside
  // Send and Read use the same limit, each wait on its own. Its Read gives
  // 0 at a close_notify and at a close without one (an HTTP/1.0 server's
  // end of an answer); any other end fails with -1 and errno: the socket's
  // (ECONNRESET), EBADMSG for a record that fails its integrity check,
  // EPROTO for another protocol failure, ETIMEDOUT for silence past the
  // limit inside a record.
  ConnectResult Connect(const ConnectRequest& request) override;

  // Number of handshakes that resumed a kept session; for tests and benches.
  long resumed_handshakes() const { return resumed_; }
  long full_handshakes() const { return full_; }

  struct State;  // the library context and the kept sessions; internal

 private:
  explicit TlsTransport(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  long resumed_ = 0;
  long full_ = 0;
};

// A short English reason for a certificate verification result of the TLS
// library: "unknown issuer", "expired", "not yet valid", "name mismatch",
// or the library's own text for anything else.
std::string VerifyFailureReason(long verify_result);
