#pragma once
// Requests sent ahead of the crawl loop (the Connections setting): the
// documents next in the crawl order are requested by worker threads while
// the current one is processed, and SendRequest takes an answer only when
// it is for exactly the request it is about to send. Everything here runs
// on the crawl loop's thread; the workers see only their jobs.
#include <string>

struct UrlRecord;

// With Connections above 1 and Sleep at 0, or paced per server: sends
// ahead the requests the serial run would send for the documents after the
// current one (the head of current_kind). An earlier job not among them is
// kept while its document is still queued and would be asked for with the
// same request (documents found since moved it back in the crawl order),
// up to two per connection; every other is dropped. Otherwise drops every
// job. Starts the workers at its first use.
void PlanFetchAhead(int current_kind);
// When an answer was requested ahead for exactly request to the address
// Connect would use for the record: makes it the record's Socket, as a
// successful Connect would, and returns true (the request counts as sent).
// False leaves everything to Connect.
bool TakeFetchedAnswer(UrlRecord* record, const std::string& request);
// With RateLimits and Connections above 1, the pause between requests
// (Sleep with its fraction, or a server's longer Crawl-delay) is kept per
// server, for requests sent ahead and the crawl's own alike: a request to a
// server starts only once the one before it to that server went out and
// that pause has passed; other servers are not held up.
bool PacedPerServer();
// Paced: 0 when a request to the record's server may start now, which
// holds the server until ServerRequestSent; otherwise the microseconds to
// wait before asking again.
[[nodiscard]] long long TryServerTurn(const UrlRecord* record);
// Paced: the request that TryServerTurn let start went out, or failed to.
void ServerRequestSent(const UrlRecord* record);
// Paced: the record's server answered busy and asked for a wait of
// seconds: no request to it starts within them, and from now on each
// request to it is followed by a pause of at least 0.1 second, doubled at
// each busy answer after the first, at most 10 seconds. Nothing otherwise.
void ServerSaidBusy(const UrlRecord* record, long seconds);
// Cancels every job, closes their connections and joins the workers; safe
// to repeat. A later PlanFetchAhead starts new ones.
void StopFetchAhead();
