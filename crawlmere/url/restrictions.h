#pragma once
// The restriction tests, in the order IsRestricted applies them.

struct UrlRecord;

int UrlRule(const UrlRecord* record);
bool LocalNameDenied(const UrlRecord* record);
bool HostRestricted(const UrlRecord* record);
bool PathRestricted(const char* path);
bool DepthExceeded(long depth);
bool NoFollowInEffect();
bool IsRestricted(const UrlRecord* record);
bool StopTimeReached();
