#pragma once
// Kept-alive connections: a transport that wraps another one and keeps a
// connection open for the next request to the same server when the answer
// on it ended where its head said it would.
//
// Each connection it hands out watches the one request sent on it and the
// answer read back. The answer is framed from its head: the body ends after
// Content-Length bytes, after the last chunk and its trailers when it comes
// chunked to an HTTP/1.1 request, or with the head for the answer to a HEAD
// request and for 204 and 304 (interim 1xx heads are passed over to the
// final one). After that end Read gives 0, as at the end of a stream. Such a
// connection is reusable when the head kept it open: no "Connection:
// close", and an HTTP/1.0 status line also said "Connection: keep-alive".
// Any other answer (no length, chunked to an HTTP/1.0 request, a length
// beside chunked, a close, a head that cannot be read, a chunked body that
// cannot be read) is read until the server closes, exactly as an unkept
// connection is, and not kept.
// Bytes beyond the announced length that reach the connection mean the
// server does not frame its answers: they go to the caller with everything
// else the server sends until it closes, and the connection is not kept.
//
// Destroying or closing a connection whose answer was read to its framed
// end gives it back to the pool; any other is closed. A connection taken
// from the pool is checked first (one that became readable while idle was
// closed by its server, or holds stray bytes, and is dropped). When a kept
// connection fails before the first byte of its answer (the send fails, or
// the stream ends, resets or fails), a new connection is opened through the
// inner transport and the same request sent once more, so that a server
// closing an idle connection loses no document.
//
// An instance holds no state shared with any other: each thread that needs
// kept connections makes its own transport over its own inner one, and
// uses and closes the connections it hands out on that same thread (closing
// one may give it back to the pool). Waits run inside the inner
// connections, with their hooks.
#include <cstddef>
#include <memory>

#include "crawlmere/platform/connection.h"

// Bounds on the idle connections one transport keeps.
struct KeptAliveLimits {
  std::size_t per_server = 4;  // idle connections kept per server
  std::size_t total = 16;      // idle connections kept in all (the oldest go first)
};

// Counters of one kept-alive transport, for tests and benches.
struct KeptAliveCounts {
  long opened = 0;    // connections opened through the inner transport
  long reused = 0;    // connects answered from the pool
  long repeated = 0;  // requests sent again on a new connection
};

class KeptAliveTransport : public Transport {
 public:
  // Borrows inner, which must outlive this transport and every connection
  // it hands out.
  explicit KeptAliveTransport(Transport* inner, KeptAliveLimits limits = KeptAliveLimits());
  // Owns inner.
  explicit KeptAliveTransport(std::unique_ptr<Transport> inner, KeptAliveLimits limits = KeptAliveLimits());
  // Closes every idle connection. Connections still handed out stay usable
  // but are closed, not kept, when they end.
  ~KeptAliveTransport() override;
  KeptAliveTransport(const KeptAliveTransport&) = delete;
  KeptAliveTransport& operator=(const KeptAliveTransport&) = delete;

  // An idle connection to the same address, port, encryption and server
  // name when one is kept and still open; otherwise the inner transport's
  // connect, whose errors are returned unchanged.
  ConnectResult Connect(const ConnectRequest& request) override;

  KeptAliveCounts counts() const;
  // Idle connections kept now.
  std::size_t idle() const;

  struct Pool;  // the idle connections and the inner transport; internal

 private:
  std::shared_ptr<Pool> pool_;
};

// A kept-alive transport over inner (owned).
std::unique_ptr<Transport> MakeKeptAliveTransport(std::unique_ptr<Transport> inner);
// A kept-alive transport over inner (borrowed: it must outlive the result
// and every connection the result hands out).
std::unique_ptr<Transport> MakeKeptAliveTransport(Transport* inner);
