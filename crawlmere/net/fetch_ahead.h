#pragma once
// Requests sent ahead of the crawl loop (the Connections setting): the
// documents next in the crawl order are requested by worker threads while
// the current one is processed, and SendRequest takes an answer only when
// it is for exactly the request it is about to send. Everything here runs
// on the crawl loop's thread; the workers see only their jobs.
#include <string>

struct UrlRecord;

// With Connections above 1 and Sleep at 0: sends ahead the requests the
// serial run would send for the documents after the current one (the head
// of current_kind). An earlier job not among them is kept while its
// document is still queued and would be asked for with the same request
// (documents found since moved it back in the crawl order), up to two per
// connection; every other is dropped. Otherwise drops every job. Starts
// the workers at its first use. Documents that go over HTTP/2 (with Http2)
// are requested on their server's HTTP/2 connection instead, up to
// Http2Streams at once, whatever Connections says, unless requests are
// paced.
void PlanFetchAhead(int current_kind);
// When an answer was requested ahead for exactly request to the address
// Connect would use for the record: makes it the record's Socket, as a
// successful Connect would, and returns true (the request counts as sent).
// An answer over HTTP/2 comes first (TakeHttp2Answer). False leaves
// everything to Connect.
bool TakeFetchedAnswer(UrlRecord* record, const std::string& request);
// Cancels every job, closes their connections (HTTP/2 ones too) and joins
// the workers; safe to repeat. A later PlanFetchAhead starts new ones.
void StopFetchAhead();
