#include "crawlmere/url/restrictions.h"

#include <ctime>
#include <string>
#include <string_view>

#include "crawlmere/base/settings.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

using ascii::EqualsNoCase;

// The kind of the first rule of table 3 that matches the text; 0 for none.
int RuleKind(const char* text) { return TableType(kTableRestrictions, text, 0, -1); }

bool IsDenying(int kind) { return kind == kDeny || kind == kForbid; }

// The record's port is the given one; or, while https is fetched, both are
// the default ports of their schemes, since http and https of one host name
// are one site.
bool SameSitePort(const UrlRecord* record, int port, bool port_is_default) {
  if (record->Port == port) return true;
  return g_settings.Https && port_is_default && IsDocumentService(record) &&
         record->Port == DocumentDefaultPort(record);
}

}  // namespace

int UrlRule(const UrlRecord* record) {
  if (record == nullptr) return -1;
  // Under RobotsRfc a path the server's robots.txt disallows is refused as
  // a Forbid rule would refuse it.
  if (RobotsRfcRefuses(record)) return 1;
  const std::string url = UrlString(record);
  const int kind = RuleKind(url.c_str());
  if (IsDenying(kind)) return 1;
  if (kind == kAllow) return 0;
  return -1;
}

bool LocalNameDenied(const UrlRecord* record) {
  return record != nullptr && IsDenying(RuleKind(record->NewFile.c_str()));
}

bool HostRestricted(const UrlRecord* record) {
  const std::string_view restriction = DstrText(kDstrHostRestriction);
  if (record == nullptr || record->Server == nullptr) return false;
  if (restriction.empty() || EqualsNoCase(restriction, "none")) return false;
  const std::string_view server = record->Server;
  if (IsRedirectedStartHost(server)) return false;
  if (restriction[0] == '.') {
    // The server name must be strictly longer than the domain suffix.
    if (restriction.size() >= server.size()) return true;
    return !EqualsNoCase(server.substr(server.size() - restriction.size()), restriction);
  }
  if (const UrlRecord* head = QueueHead(kQueueHypertext); head != nullptr) {
    // While a document is processed, its links must stay on its server.
    return head->Server == nullptr || !EqualsNoCase(server, head->Server) ||
           !SameSitePort(record, head->Port, head->Port == DocumentDefaultPort(head));
  }
  const int port = g_settings.HostRestrictionPort;
  return !EqualsNoCase(server, restriction) || !SameSitePort(record, port, port == 80 || port == 443);
}

bool PathRestricted(const char* path) {
  const std::string_view prefix = DstrText(kDstrRestrictPath);
  if (prefix.empty() || prefix[0] != '/') return false;
  if (const UrlRecord* head = QueueHead(kQueueHypertext); head != nullptr) {
    const std::string_view head_server = head->Server != nullptr ? head->Server : "";
    if (!EqualsNoCase(head_server, DstrText(kDstrHostRestriction))) return false;
  }
  const std::string_view text = path != nullptr ? path : "";
  return text.substr(0, prefix.size()) != prefix;
}

bool DepthExceeded(long depth) { return g_settings.RestrictDepth > 0 && depth > g_settings.RestrictDepth; }

bool NoFollowInEffect() {
  const UrlRecord* head = QueueHead(kQueueHypertext);
  return head != nullptr && (head->Flags & FLAG_NOFOLLOW) != 0;
}

bool IsRestricted(const UrlRecord* record) {
  if (record == nullptr) return true;
  const int rule = UrlRule(record);
  if (rule == 1) return true;
  if (rule == 0) return NoFollowInEffect() || DepthExceeded(record->Depth) || LocalNameDenied(record);
  return NoFollowInEffect() || HostRestricted(record) || PathRestricted(record->OldPath.c_str()) ||
         DepthExceeded(record->Depth) || LocalNameDenied(record);
}

bool StopTimeReached() { return g_settings.StopTime != 0 && ClockNow() >= g_settings.StopTime; }

void AddRedirectedStartHost(std::string_view name) {
  const std::string host = ascii::ToLower(name);
  if (host.empty() || IsRedirectedStartHost(host)) return;
  g_settings.RedirectedStartHosts.push_back(host);
}

bool IsRedirectedStartHost(std::string_view name) {
  for (const std::string& host : g_settings.RedirectedStartHosts) {
    if (ascii::EqualsNoCase(host, name)) return true;
  }
  return false;
}
