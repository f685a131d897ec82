#include "crawlmere/url/robots.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "crawlmere/base/settings.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/run.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/http_response.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/robots_rfc.h"
#include "crawlmere/url/url_record.h"

namespace {

using ascii::EqualsNoCase;
using ascii::IsAlnum;
using ascii::IsSpace;
using ascii::StartsWithNoCase;

constexpr const char* kOwnAgentName = "crawlmere";
// Room for one robots.txt line in the shared line buffer.
constexpr int kLineCapacity = 8192;

UrlRecord* FirstQueued() {
  for (int kind : {kQueueHypertext, kQueueImage, kQueueMap}) {
    if (UrlRecord* head = QueueHead(kind); head != nullptr) return head;
  }
  return nullptr;
}

void SetupHostRestriction(const UrlRecord* first) {
  const std::string answer = DstrText(kDstrRestrictHost);
  g_settings.HostRestrictionNamed = false;
  for (const char* word : {"f", "false", "n", "no", "none"}) {
    if (EqualsNoCase(answer, word)) {
      DstrClear(kDstrHostRestriction);
      DstrClear(kDstrRestrictHost);
      return;
    }
  }
  bool yes = false;
  for (const char* word : {"t", "true", "y", "yes"}) yes = yes || EqualsNoCase(answer, word);
  if (yes) {
    DstrSet(kDstrHostRestriction, first != nullptr && first->Server != nullptr ? first->Server : "");
    g_settings.HostRestrictionPort = first != nullptr ? first->Port : 80;
  } else if (std::size_t colon = answer.find(':'); colon != std::string::npos) {
    DstrSet(kDstrHostRestriction, answer.substr(0, colon).c_str());
    g_settings.HostRestrictionPort = static_cast<int>(std::strtol(answer.c_str() + colon + 1, nullptr, 10));
  } else {
    DstrSet(kDstrHostRestriction, answer.c_str());
    g_settings.HostRestrictionPort = 80;
  }
  g_settings.HostRestrictionNamed = !yes;
  DstrSet(kDstrRestrictHost, "true");
}

void SetupPathRestriction(const UrlRecord* first) {
  const char lead = DstrCharAt(kDstrRestrictPath, 0);
  if (lead == 'y' || lead == 'Y') {
    std::string directory = first != nullptr ? first->OldPath : std::string();
    std::size_t slash = directory.rfind('/');
    directory.resize(slash == std::string::npos ? 0 : slash + 1);
    DstrSet(kDstrRestrictPath, directory.empty() ? "/" : directory.c_str());
  } else if (lead == 'n' || lead == 'N') {
    DstrSet(kDstrRestrictPath, "/");
  }
}

// Whether the reading has reached kRobotsReadLimit bytes of the answer.
bool PastReadLimit(UrlRecord* robots) {
  const long at = std::ftell(robots->Stream);
  return at < 0 || at >= kRobotsReadLimit;
}

// Reads the next body line into the shared line buffer; false at the end,
// or once kRobotsReadLimit bytes of the answer have been read.
// A robots.txt of many lines is read while a link is being admitted, so a
// pending interrupt or termination is acted on here, line by line.
bool NextLine(UrlRecord* robots, std::string* line) {
  CheckPendingSignal();
  if (PastReadLimit(robots)) return false;
  if (ReadDelimited(robots, kDstrLine, "\n") <= 0) return false;
  line->assign(DstrText(kDstrLine), static_cast<std::size_t>(DstrLength(kDstrLine)));
  return true;
}

// The body of the answer in the robots record's Stream, which stands after
// the head, up to kRobotsReadLimit bytes of the whole answer.
std::string RobotsBody(UrlRecord* robots) {
  std::string body;
  const long at = std::ftell(robots->Stream);
  if (at < 0 || at >= kRobotsReadLimit) return body;
  body.resize(static_cast<std::size_t>(kRobotsReadLimit - at));
  body.resize(std::fread(body.data(), 1, body.size(), robots->Stream));
  return body;
}

// Keeps the Sitemap lines of the robots.txt answer for its server.
void KeepSitemapLines(UrlRecord* robots) {
  std::rewind(robots->Stream);
  const int status = ParseResponse(robots, false);
  if (status < 200 || status > 299) return;
  std::vector<std::string> lines = ParseRobotsRfc(RobotsBody(robots), "").sitemaps;
  if (!lines.empty()) g_net.robots_sitemaps[RobotsServerKey(robots)] = std::move(lines);
}

void DisallowWholeServer(UrlRecord* robots, const char* why, const std::string& unreachable = std::string()) {
  RobotsRfcRules rules;
  rules.disallow_all = true;
  rules.unreachable = unreachable;
  g_net.robots_rules[RobotsServerKey(robots)] = rules;
  const std::string site = UrlString(robots);
  LogWriteEscaped(kLogBoth, "<BR>robots.txt of %s %s: nothing of this server is fetched in this run.\n",
                  site.c_str(), why);
}

bool IsRedirectionStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location of a redirection answer in the record's Stream; empty for
// any other answer, or one without it.
std::string RedirectionTarget(UrlRecord* answer) {
  std::rewind(answer->Stream);
  if (!IsRedirectionStatus(ParseResponse(answer, false))) return std::string();
  std::rewind(answer->Stream);
  std::string line;
  while (NextLine(answer, &line)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) break;
    if (StartsWithNoCase(line, "Location:")) {
      std::string target = line.substr(9);
      ascii::TrimTrailingSpace(&target);
      std::size_t start = 0;
      while (start < target.size() && IsSpace(target[start])) ++start;
      return target.substr(start);
    }
  }
  return std::string();
}

enum RobotsHops : int { kRobotsAnswer = 0, kRobotsNoRules = 1, kRobotsUnreachable = 2 };

// With RobotsRfc: while the answer in the robots record is a redirection,
// requests its target (http, or https with Https set; the same server) and puts
// that answer in the record's Stream, at most kRobotsMaxRedirections times.
// More, a loop, another server or a target that cannot be fetched means no rules, as a 4xx
// answer does; a target that cannot be reached, as the server itself.
int FollowRobotsRedirections(UrlRecord* robots) {
  std::vector<std::string> seen{UrlString(robots)};
  std::unique_ptr<UrlRecord> last;  // the latest hop; robots itself while none
  int result = kRobotsAnswer;
  std::string why;
  for (int hop = 0;; ++hop) {
    UrlRecord* current = last != nullptr ? last.get() : robots;
    const std::string target = RedirectionTarget(current);
    if (target.empty()) break;
    if (hop == kRobotsMaxRedirections) {
      why = "was redirected more than " + std::to_string(kRobotsMaxRedirections) + " times";
      result = kRobotsNoRules;
      break;
    }
    // Another server is not asked: its robots.txt is its own, read when
    // the crawl meets it.
    ServerKey to;
    if (ServerKeyOfUrl(target, &to) && robots->Server != nullptr && !ascii::EqualsNoCase(to.host, robots->Server)) {
      why = "was redirected to another server";
      result = kRobotsNoRules;
      break;
    }
    auto next = std::make_unique<UrlRecord>();
    ParseUrl(next.get(), target.c_str(), current);
    const std::string url = UrlString(next.get());
    if (!IsDocumentService(next.get()) || (IsHttps(next.get()) && !g_settings.Https)) {
      why = "was redirected to " + target + ", which is not fetched";
      result = kRobotsNoRules;
      CloseConnection(next.get());
      break;
    }
    if (std::find(seen.begin(), seen.end(), url) != seen.end()) {
      why = "was redirected in a loop";
      result = kRobotsNoRules;
      CloseConnection(next.get());
      break;
    }
    seen.push_back(url);
    // Not a crawl retrieval: a redirection is not admitted as a link.
    next->Flags |= FLAG_ADMITTING;
    LogWriteEscaped(kLogBoth, "<BR>robots.txt redirected to %s\n", url.c_str());
    const std::string local_path = DstrText(kDstrLocalPath);
    DstrSet(kDstrLocalPath, "/");
    const int sent = SendRequest(next.get(), "GET");
    DstrSet(kDstrLocalPath, local_path.c_str());
    if (last != nullptr) CloseConnection(last.get());
    last = std::move(next);
    if (sent == -1 || last->Stream == nullptr) {
      result = kRobotsUnreachable;
      break;
    }
  }
  if (last != nullptr) {
    // The last answer stands for the server's robots.txt.
    if (robots->Stream != nullptr) std::fclose(robots->Stream);
    robots->Stream = last->Stream;
    last->Stream = nullptr;
    CloseConnection(last.get());
  }
  if (result == kRobotsNoRules) {
    const std::string site = UrlString(robots);
    LogWriteEscaped(kLogBoth, "<BR>robots.txt of %s %s: no rules.\n", site.c_str(), why.c_str());
  }
  return result;
}

}  // namespace

std::string RobotsServerKey(const UrlRecord* record) {
  std::string key = ascii::ToLower(record->Server != nullptr ? record->Server : "");
  key += IsHttps(record) ? "|https|" : "|http|";
  key += std::to_string(record->Port);
  return key;
}

void ReadRobotsRfcAnswer(UrlRecord* robots) {
  if (robots == nullptr || robots->Stream == nullptr) return;
  std::rewind(robots->Stream);
  const int status = ParseResponse(robots, false);
  if (status >= 500) {
    DisallowWholeServer(robots, ("answered " + std::to_string(status)).c_str());
    return;
  }
  if (status < 200 || status > 299) return;
  const std::string agent = AgentNameFromSpoof(DstrText(kDstrSpoof));
  RobotsRfcRules rules = ParseRobotsRfc(RobotsBody(robots), agent);
  rules.sitemaps.clear();
  // The group for all robots is obeyed only with Exclusion, as in the
  // default reading.
  if (rules.group == RobotsRfcRules::kAnyGroup && !g_settings.Exclusion) return;
  const std::string site = UrlString(robots);
  const std::string base = site.substr(0, site.size() - std::string_view("/robots.txt").size());
  for (const RobotsRfcRule& rule : rules.rules) {
    const std::string pattern = base + rule.pattern;
    LogWriteEscaped(kLogBoth, "<BR>robots.txt rule: %s %s\n", rule.allow ? "Allow" : "Disallow", pattern.c_str());
  }
  if (rules.crawl_delay > 0) {
    const std::string delay = std::to_string(rules.crawl_delay);
    LogWriteEscaped(kLogBoth, "<BR>robots.txt Crawl-delay: %s seconds between requests to %s\n", delay.c_str(),
                    base.c_str());
  }
  g_net.robots_rules[RobotsServerKey(robots)] = std::move(rules);
}

bool RobotsRfcRefuses(const UrlRecord* record) {
  if (!g_settings.RobotsRfc || record == nullptr || g_net.robots_rules.empty()) return false;
  const auto found = g_net.robots_rules.find(RobotsServerKey(record));
  if (found == g_net.robots_rules.end()) return false;
  return !RobotsRfcAllows(found->second, record->OldPath);
}

long RobotsCrawlDelay(const UrlRecord* record) {
  if (!g_settings.RobotsRfc || record == nullptr || g_net.robots_rules.empty()) return 0;
  const auto found = g_net.robots_rules.find(RobotsServerKey(record));
  if (found == g_net.robots_rules.end()) return 0;
  return found->second.crawl_delay > 0 ? found->second.crawl_delay : 0;
}

bool AnyRobotsCrawlDelay() {
  if (!g_settings.RobotsRfc) return false;
  for (const auto& [key, rules] : g_net.robots_rules) {
    if (rules.crawl_delay > 0) return true;
  }
  return false;
}

std::vector<std::string> RobotsSitemapLines(const UrlRecord* record) {
  if (record == nullptr) return {};
  const auto found = g_net.robots_sitemaps.find(RobotsServerKey(record));
  return found == g_net.robots_sitemaps.end() ? std::vector<std::string>() : found->second;
}

std::string AgentNameFromSpoof(std::string_view spoof) {
  if (spoof.empty() || spoof[0] == '/' || spoof[0] == '\\' || IsSpace(spoof[0])) return std::string();
  std::size_t end = 1;
  while (end < spoof.size() && spoof[end] != '/' && spoof[end] != '\\' && !IsSpace(spoof[end])) ++end;
  return std::string(spoof.substr(0, end));
}

void SetupRestrictions() {
  const UrlRecord* first = FirstQueued();
  SetupHostRestriction(first);
  SetupPathRestriction(first);
  DstrClear(kDstrRobotsAgent);
  const std::string spoof = DstrText(kDstrSpoof);
  if (spoof != kProgramIdentifier) {
    const std::string name = AgentNameFromSpoof(spoof);
    DstrSet(kDstrRobotsAgent, name.c_str());
    LogWrite(kLogBoth, "<BR>Spoofing under the client name \"%s\" with restriction name \"%s\"<BR>\n",
             spoof.c_str(), name.c_str());
  }
}

bool UserAgentLineNames(std::string_view line, std::string_view agent) {
  constexpr std::string_view kPrefix = "user-agent:";
  if (agent.empty() || !StartsWithNoCase(line, kPrefix)) return false;
  // Only the value is searched: a name such as "agent" must not match the
  // field name itself.
  const std::string_view value = line.substr(kPrefix.size());
  const std::size_t at = ascii::FindNoCase(value, agent);
  if (at == std::string_view::npos) return false;
  const std::size_t after = at + agent.size();
  const bool clear_before = at == 0 || !IsAlnum(value[at - 1]);
  const bool clear_after = after >= value.size() || !IsAlnum(value[after]);
  return clear_before && clear_after;
}

std::string RobotsRuleLine(std::string_view raw) {
  std::string line(raw);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::size_t hash = line.find('#');
  if (hash != std::string::npos) line.resize(hash);
  ascii::TrimTrailingSpace(&line);
  return line;
}

bool RobotsNamesAgent(UrlRecord* robots, const char* agent) {
  if (robots == nullptr || robots->Stream == nullptr || agent == nullptr || agent[0] == '\0') return false;
  std::rewind(robots->Stream);
  const int status = ParseResponse(robots, false);
  if (status < 200 || status > 299) return false;
  DstrReserve(kDstrLine, kLineCapacity);
  std::string line;
  while (NextLine(robots, &line)) {
    ascii::TrimTrailingSpace(&line);
    if (line.empty()) continue;
    if (UserAgentLineNames(ascii::ToLower(line), ascii::ToLower(agent))) return true;
  }
  return false;
}

int ReadRobotsRules(UrlRecord* robots, int rule_type) {
  if (robots == nullptr || robots->Stream == nullptr) return 0;
  constexpr std::string_view kDisallow = "Disallow:";
  DstrReserve(kDstrLine, kLineCapacity);
  int added = 0;
  // Set by a line of today's format (Allow:, Crawl-delay:, Sitemap:, ...):
  // the record's User-Agent lines are over, so the next one starts another
  // record.
  bool past_agents = false;
  bool ended = false;  // by a line, not by the end of what is read
  std::string raw;
  while (NextLine(robots, &raw)) {
    const std::string line = RobotsRuleLine(raw);
    if (line.empty()) continue;
    if (StartsWithNoCase(line, "User-Agent:")) {
      if (added == 0 && !past_agents) continue;
      ended = true;
      break;
    }
    if (!StartsWithNoCase(line, kDisallow)) {
      past_agents = true;
      continue;
    }
    std::size_t start = kDisallow.size();
    while (start < line.size() && IsSpace(line[start])) ++start;
    if (start >= line.size()) continue;
    robots->OldPath = line.substr(start);
    std::string pattern = UrlString(robots);
    if (pattern.find('*') == std::string::npos) pattern += '*';
    TableInsert(kTableRestrictions, pattern.c_str(), pattern.c_str(), rule_type);
    LogWriteEscaped(kLogBoth, "<BR>robots.txt restriction: %s %s\n", rule_type == kDeny ? "Disallow" : "Forbid",
                    pattern.c_str());
    ++added;
  }
  if (!ended && PastReadLimit(robots) && std::fgetc(robots->Stream) != EOF) {
    const std::string limit = std::to_string(kRobotsReadLimit);
    LogWrite(kLogBoth, "<BR>robots.txt read up to its first %s bytes: the rest is passed over.\n", limit.c_str());
  }
  return added;
}

void FetchRobots(UrlRecord* record) {
  if (record == nullptr) return;
  UrlRecord robots;
  robots.Server = record->Server;
  robots.RealServer = record->RealServer;
  robots.Port = record->Port;
  // Each scheme has its own robots.txt: an https server's comes over https.
  if (IsHttps(record) && IsDocumentService(record)) {
    robots.Service = record->Service;
  } else {
    robots.Service = TableValue(kTableServices, "http:");
    if (robots.Service == nullptr) robots.Service = "http:";
  }
  robots.OldPath = "/robots.txt";

  // The request stays a GET even when nothing is being stored.
  const std::string local_path = DstrText(kDstrLocalPath);
  DstrSet(kDstrLocalPath, "/");
  const int sent = SendRequest(&robots, "GET");
  DstrSet(kDstrLocalPath, local_path.c_str());
  if (sent == -1) {
    ShowStatus(kDisplayPlain, "  *** Error during connection of robots.txt");
    LogWrite(kLogBoth, "  *** Error during connection of robots.txt<br>\n");
    if (g_settings.RobotsRfc) {
      const std::string& failure = LastConnectFailure();
      DisallowWholeServer(&robots, "could not be reached", failure.empty() ? "no connection" : failure);
    }
    CloseConnection(&robots);
    return;
  }
  if (g_settings.RobotsRfc) {
    const int hops = FollowRobotsRedirections(&robots);
    if (hops == kRobotsUnreachable) {
      const std::string& failure = LastConnectFailure();
      DisallowWholeServer(&robots, "could not be reached", failure.empty() ? "no connection" : failure);
      CloseConnection(&robots);
      return;
    }
    if (hops == kRobotsAnswer) ReadRobotsRfcAnswer(&robots);
    if (hops == kRobotsNoRules) {
      CloseConnection(&robots);
      return;
    }
  } else {
    const std::string agent = DstrText(kDstrRobotsAgent);
    if (RobotsNamesAgent(&robots, kOwnAgentName) ||
        (!agent.empty() && RobotsNamesAgent(&robots, agent.c_str()))) {
      ReadRobotsRules(&robots, kForbid);
    } else if (g_settings.Exclusion && RobotsNamesAgent(&robots, "*")) {
      ReadRobotsRules(&robots, kDeny);
    }
  }
  if (g_settings.Sitemaps) KeepSitemapLines(&robots);
  CloseConnection(&robots);
}

std::string RobotsUnreachableReason(const std::string& url) {
  ServerKey server;
  if (!ServerKeyOfUrl(url, &server)) return std::string();
  const std::string key = server.host + "|" + server.scheme + "|" + std::to_string(server.port);
  const auto found = g_net.robots_rules.find(key);
  if (found == g_net.robots_rules.end() || !found->second.disallow_all) return std::string();
  return found->second.unreachable;
}
