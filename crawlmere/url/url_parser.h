#pragma once
// URL parsing, absolute URL text, and base resolution.
#include <cstddef>
#include <string>
#include <string_view>

struct UrlRecord;

// Fills the record from link text found in the referrer's document (none for
// the starting URL, a restored URL or one typed at the keyboard): resolves
// it against the base URL (dynamic string 10) or the referrer, registers its
// server, normalises the path and derives the local names. Releases what the
// record held before. Always returns the record.
UrlRecord* ParseUrl(UrlRecord* record, const char* text, UrlRecord* referrer);
// Writes the absolute URL text into the dynamic string out and returns it
// (valid until out changes); none for no record.
const char* UrlText(const UrlRecord* record, int out);
// The absolute URL text; empty for no record.
std::string UrlString(const UrlRecord* record);
// Characters before the colon of a leading scheme word, or 0.
int SchemeLength(const char* text);
// Default port of a service word such as "http:"; 0 for none and for
// services without a server.
int DefaultPort(const char* service);
// True when the record's service is "http:" (any letter case).
bool IsHttp(const UrlRecord* record);
// True when the record's service is "https:" (any letter case).
bool IsHttps(const UrlRecord* record);
// True when the record is fetched and stored as a document: "http:", and
// "https:" while the Https setting is on.
bool IsDocumentService(const UrlRecord* record);
// The URL text of the document that shares the record's local copy under
// the other of http and https: the same server and path, with 80 and 443
// alike left out of the local name and any other port kept. Empty when
// there is none (another service, no server, a script entity, http on 443
// or https on 80).
std::string OtherSchemeUrl(const UrlRecord* record);
// The port a document service leaves out of its URLs and Host lines: 443
// for https, else 80.
int DocumentDefaultPort(const UrlRecord* record);
// A bracketed IPv6 literal at the front of rest, in its one canonical
// written form ("[::1]" for "[0:0::1]"); the number of characters it took,
// or 0 when rest does not start with one.
std::size_t ReadIpv6Literal(std::string_view rest, std::string* host);
// The server's directory name for a host: the host itself, or for a
// bracketed IPv6 literal "ipv6@" and the address with "-" for each ":"
// (no ":" in the name, and no host name holds "@").
std::string LocalServerName(const std::string& host);
// Resolves a reference without scheme against a base URL.
std::string ResolveAgainstBase(const char* reference, const char* base);
