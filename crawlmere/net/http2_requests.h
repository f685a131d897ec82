#pragma once
// Requests over HTTP/2 (the Http2 setting, with Https): https documents go
// as streams over one connection per server, whose TLS offers h2 by ALPN;
// the documents next in the crawl order are requested at once (up to
// Http2Streams, the current one included), and SendRequest takes an answer
// only when it is for exactly the request it is about to send, exactly as
// with requests sent ahead. A server that does not pick h2 is spoken to
// over HTTP/1.x as before. Everything here runs on the crawl loop's thread.
#include <string>

struct UrlRecord;

// Whether the record's request goes over HTTP/2: Http2 and Https on, an
// https document whose address is known, and its server not known to
// refuse h2.
[[nodiscard]] bool Http2Carries(const UrlRecord* record);
// With Http2 on and no pause between requests: requests the documents
// after the current one (the head of current_kind) that go over HTTP/2, up
// to Http2Streams less one, keeping those sent earlier that are still
// wanted with the same request; drops the others. Refills only when fewer
// than half are left, so that each document does not cost a look at the
// whole window.
void PlanHttp2Ahead(int current_kind);
// When the record goes over HTTP/2: requests it (unless it was already)
// and makes the answer the record's Socket, as a successful Connect and
// send would, and returns true. False leaves everything to the HTTP/1.x
// paths (the server refused h2, or no connection could be made).
bool TakeHttp2Answer(UrlRecord* record, const std::string& request);
// Ends every stream and connection; safe to repeat.
void StopHttp2();
