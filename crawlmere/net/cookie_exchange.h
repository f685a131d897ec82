#pragma once
// The run's cookie store at the exchange (Cookies TRUE): where it comes
// from, what a request carries and what an answer sets. The store lives in
// the net layer's state and is touched by the crawl's own thread only;
// requests sent ahead are composed on that thread too.
#include <cstdint>
#include <string>
#include <string_view>

struct UrlRecord;

// With Cookies on, makes the store: the public suffix list, then the
// cookies of CookieFile when one is named (*loaded kept, *skipped lines
// that were no live cookie). Returns an error text, empty when all is well;
// with Cookies off makes nothing and returns empty.
[[nodiscard]] std::string PrepareCookies(int* loaded, int* skipped);
// The "Cookie: " header line, "\r\n" included, that a request for the
// record carries now; empty when no cookie goes (or there is no store).
// Changes nothing.
[[nodiscard]] std::string CookieLine(const UrlRecord* record);
// Notes that a request for the record went out with its cookies.
void NoteCookiesSent(const UrlRecord* record);
// Acts on the value of a Set-Cookie header of the record's answer: keeps
// the cookie, or writes one line to both logs saying why it was ignored
// (naming the server, never any part of the cookie). Nothing without a
// store.
void ReceiveSetCookie(const UrlRecord* record, std::string_view value);
// Grows with every change of what the store holds; 0 without a store.
[[nodiscard]] std::uint64_t CookieChanges();
// True when the run keeps cookies (there is a store).
[[nodiscard]] bool CookiesKept();
// The store in cookies.txt form; empty without a store.
[[nodiscard]] std::string SavedCookies();
