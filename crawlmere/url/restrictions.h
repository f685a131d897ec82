#pragma once
#include <string_view>

// The restriction tests, in the order IsRestricted applies them. None has a
// side effect; each reads the current settings, the rules of table 3 and the
// hypertext head.

struct UrlRecord;

// The first rule of table 3 matching the record's URL text: 1 for Deny or
// Forbid, 0 for Allow, -1 when no rule matches.
int UrlRule(const UrlRecord* record);
// True when the first rule matching the record's NewFile is Deny or Forbid.
bool LocalNameDenied(const UrlRecord* record);
// True when the record's server lies outside the host or domain restriction.
bool HostRestricted(const UrlRecord* record);
// True when the path lies outside the path restriction of the restricted
// server.
bool PathRestricted(const char* path);
// True when a depth limit is set and depth exceeds it.
bool DepthExceeded(long depth);
// True while the hypertext head carries FLAG_NOFOLLOW.
bool NoFollowInEffect();
// The full decision: rules first, then NOFOLLOW, host, path, depth and the
// rules on the local name.
bool IsRestricted(const UrlRecord* record);
// True once the configured stop time has come; false when none is set.
bool StopTimeReached();

// Lets the host restriction admit the server (its name lower-cased) as it
// admits its own host: a starting URL redirected there. Once per name.
void AddRedirectedStartHost(std::string_view name);
// True when the server name was added by AddRedirectedStartHost.
bool IsRedirectedStartHost(std::string_view name);
