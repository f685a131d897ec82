#pragma once
// HTTP responses: status, headers, challenges, redirections and dates.
#include <ctime>

struct UrlRecord;

// Reads the status line and headers from the record's Stream and acts on
// them (content type, server type, time, challenges, redirections); leaves
// the stream at the first byte of the body. Returns the status: 404 without
// a status line, 200 after a followed redirection, -401 for an unanswered
// challenge. report: feed the status program and is a crawl retrieval; a
// retrieved document (200 to 299) whose answer is not whole (a body short
// of its Content-Length, or a transfer that ended in a failed read without
// a length it fully met) is then marked as a broken transfer.
int ParseResponse(UrlRecord* record, bool report);
// True for a status that counts as a retrieved document: 200 to 299, and
// 304 (the copy kept is current).
bool IsSuccess(int status);
// Marks the record's last transfer as broken (what arrived is not the
// whole document) and writes why into both logs: "*** Broken transfer: "
// followed by the reason. The crawl then keeps no copy of it, runs no
// application for it and counts it as failed.
void MarkBrokenTransfer(UrlRecord* record, const char* reason);
// Empties dynamic string key and fills it from the record's Stream (or,
// without one, its Socket) up to and including a delimiter, a zero byte
// (not stored), the end of the data, or the string's capacity less one.
// Returns the number of bytes taken (0 at the end of the data).
int ReadDelimited(UrlRecord* record, int key, const char* delimiters);
// Time of an HTTP date in the numeric, RFC 1123, RFC 850 or asctime form;
// the current time when it cannot be converted.
std::time_t ParseHttpDate(const char* text);
