#pragma once
// robots.txt read the modern way (RobotsRfc TRUE): groups of User-agent
// lines, Allow and Disallow rules decided by the longest match with "*" and
// "$", the group most specific to our agent, Crawl-delay and Sitemap lines.
// These are pure text functions; FetchRobots (robots.h) applies them.
#include <string>
#include <string_view>
#include <vector>

// One Allow or Disallow rule of the chosen group, its path normalised
// (NormaliseRobotsPath).
struct RobotsRfcRule {
  bool allow = false;
  std::string pattern;
};

// What one robots.txt says to one agent.
struct RobotsRfcRules {
  // Which group was chosen: one naming the agent, the "*" group, or none.
  enum Group : int { kNoGroup = 0, kAgentGroup = 1, kAnyGroup = 2 };
  Group group = kNoGroup;
  // The rules of every group naming that agent (or of every "*" group), in
  // file order; several groups for the same agent are one group.
  std::vector<RobotsRfcRule> rules;
  // Crawl-delay of the chosen group in seconds, -1 when it has none; a
  // fraction counts as a whole second more. At most kRobotsMaxCrawlDelay.
  long crawl_delay = -1;
  // Every Sitemap line of the file, wherever it stands, in file order.
  std::vector<std::string> sitemaps;
  // Set when the server could not give the file (a 5xx answer, no
  // connection): every path is disallowed.
  bool disallow_all = false;
  // Why no connection could be made for the file ("connection refused"),
  // when that is why every path is disallowed; empty otherwise.
  std::string unreachable;
};

// The longest Crawl-delay honoured, in seconds: a longer one is read as this.
inline constexpr long kRobotsMaxCrawlDelay = 60;

// Reads a robots.txt body for the agent (its product token, compared
// without regard to case). Lines end at "\n", "\r\n" or "\r"; "#" starts a
// comment; unknown lines and rules before any User-agent line are passed
// over.
RobotsRfcRules ParseRobotsRfc(std::string_view body, std::string_view agent);

// The path in the form rules and URLs are compared in: bytes outside
// US-ASCII and controls percent-encoded, percent escapes in upper case, and
// escapes of unreserved characters (letters, digits, "-", ".", "_", "~")
// decoded. "*" and "$" are left as they are.
std::string NormaliseRobotsPath(std::string_view path);

// True when the pattern (normalised) matches the start of the path
// (normalised): "*" stands for any run of bytes, a final "$" for the end of
// the path.
bool RobotsPatternMatches(std::string_view pattern, std::string_view path);

// True when the rules let the agent fetch the path (path and query of the
// URL, "/" for an empty path). The longest matching pattern decides; of
// equal lengths an Allow rule wins; no match allows. "/robots.txt" is
// always allowed.
bool RobotsRfcAllows(const RobotsRfcRules& rules, std::string_view path);
