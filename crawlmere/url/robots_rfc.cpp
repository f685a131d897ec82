/*
 * Parses a robots.txt body line by line into the rules of one group and answers whether a path is
 * allowed. ParseRobotsRfc splits each line at its first colon and hands User-agent, Allow/Disallow
 * and Crawl-delay values to a GroupReader, which tracks the open group; it collects Sitemap values
 * itself. At the end it keeps the agent's group if any group named the agent, else the "*" group.
 * Rule patterns are normalised when read and paths when checked, so both sides compare in the same
 * escaped form. RobotsPatternMatches turns stars and the "$" anchor into the whole-path wildcard
 * match that WholeMatch does.
 */
#include "crawlmere/url/robots_rfc.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "crawlmere/base/ascii.h"

namespace {

using ascii::EqualsNoCase;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The next line of the body (without its end); false at the end.
bool NextLine(std::string_view* rest, std::string_view* line) {
  if (rest->empty()) return false;
  // Finds the first CR or LF. A CR directly followed by LF is skipped as one line end, so "a\r\nb"
  // yields "a" and leaves "b". A final line without an end is still returned, and a body that ends
  // in a line end gives no extra empty line.
  std::size_t end = 0;
  while (end < rest->size() && (*rest)[end] != '\n' && (*rest)[end] != '\r') ++end;
  *line = rest->substr(0, end);
  std::size_t skip = end;
  if (skip < rest->size()) {
    const bool crlf = (*rest)[skip] == '\r' && skip + 1 < rest->size() && (*rest)[skip + 1] == '\n';
    skip += crlf ? 2 : 1;
  }
  rest->remove_prefix(skip);
  return true;
}

// The product token a User-agent line names: its value up to a blank or
// "/".
std::string_view LineAgent(std::string_view value) {
  // Stops at the first blank or slash, so "Bot/2.1 extra" gives "Bot". An empty value gives an
  // empty token, which UserAgent never takes as naming the agent.
  std::size_t end = 0;
  while (end < value.size() && value[end] != ' ' && value[end] != '\t' && value[end] != '/') ++end;
  return value.substr(0, end);
}

// Crawl-delay value: digits, optionally a point and more digits. -1 when it
// is not a number.
long ParseDelay(std::string_view value) {
  // A non-zero fraction rounds up: "2.5" gives 3 and "2.0" gives 2. Digits stop accumulating once
  // the value reaches kRobotsMaxCrawlDelay, so a long digit run cannot overflow: "1000" stops at
  // 100 and is clamped to the limit. Anything after the number, as in "5s", gives -1 and the line
  // records nothing.
  std::size_t at = 0;
  long seconds = 0;
  bool digits = false;
  while (at < value.size() && ascii::IsDigit(value[at])) {
    if (seconds < kRobotsMaxCrawlDelay) seconds = seconds * 10 + (value[at] - '0');
    digits = true;
    ++at;
  }
  bool fraction = false;
  if (at < value.size() && value[at] == '.') {
    ++at;
    while (at < value.size() && ascii::IsDigit(value[at])) {
      fraction = fraction || value[at] != '0';
      digits = true;
      ++at;
    }
  }
  if (!digits || at != value.size()) return -1;
  if (fraction) ++seconds;
  return seconds > kRobotsMaxCrawlDelay ? kRobotsMaxCrawlDelay : seconds;
}

bool IsUnreserved(unsigned char c) {
  return ascii::IsAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Wildcard match of the whole path against the pattern ("*" any run,
// consecutive stars already one). Greedy with one step back to the last
// star, which is exact for patterns with "*" as the only wildcard.
bool WholeMatch(std::string_view pattern, std::string_view path) {
  // star holds the pattern position of the last "*" and mark the path position up to which that
  // star has absorbed bytes. On a mismatch the star takes one more byte and matching resumes just
  // after it. Example: with pattern "/a*c" and path "/abc", "/a" matches, "c" fails against "b",
  // the star takes "b", and then "c" matches. Trailing stars are skipped at the end so that "/a*"
  // also matches "/a".
  std::size_t p = 0, s = 0;
  std::size_t star = std::string_view::npos, mark = 0;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Consecutive User-agent lines form one group. The first rule, Crawl-delay or unknown line after
// them closes the list, so the next User-agent line starts a new group and clears names_agent and
// names_any. Rules go to every target the open group names, and several groups for the same agent
// merge in file order. agent_seen is set even when that group has no rules, so an empty agent
// group still wins over "*".
struct GroupReader {
  std::string_view agent;
  bool reading_agents = false;  // the last record line was a User-agent line
  bool names_agent = false;     // the current group names the agent
  bool names_any = false;       // the current group names "*"
  bool agent_seen = false;
  bool any_seen = false;
  std::vector<RobotsRfcRule> agent_rules;
  std::vector<RobotsRfcRule> any_rules;
  long agent_delay = -1;
  long any_delay = -1;

  void UserAgent(std::string_view value) {
    if (!reading_agents) names_agent = names_any = false;
    reading_agents = true;
    const std::string_view token = LineAgent(value);
    if (token == "*") {
      names_any = any_seen = true;
    } else if (!token.empty() && EqualsNoCase(token, agent)) {
      names_agent = agent_seen = true;
    }
  }
  void Rule(bool allow, std::string_view value) {
    // Rules before any User-agent line find neither flag set and are dropped.
    reading_agents = false;
    // An empty path is no rule ("Disallow:" alone allows everything).
    if (value.empty()) return;
    RobotsRfcRule rule{allow, NormaliseRobotsPath(value)};
    if (names_agent) agent_rules.push_back(rule);
    if (names_any) any_rules.push_back(std::move(rule));
  }
  void Delay(std::string_view value) {
    // Only the first readable Crawl-delay for each target is kept. An unreadable value is skipped,
    // but it still ends the User-agent list.
    reading_agents = false;
    const long delay = ParseDelay(value);
    if (delay < 0) return;
    if (names_agent && agent_delay < 0) agent_delay = delay;
    if (names_any && any_delay < 0) any_delay = delay;
  }
};

}  // namespace

// Examples: "%7e" becomes "~", "%2f" becomes "%2F", a raw byte 0xC3 becomes "%C3" and a space
// becomes "%20". A "%" that is not followed by two hex digits is copied as it is.
std::string NormaliseRobotsPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0) {
      const unsigned char decoded = static_cast<unsigned char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
      if (IsUnreserved(decoded)) {
        out += static_cast<char>(decoded);
      } else {
        out += '%';
        out += kHex[decoded >> 4];
        out += kHex[decoded & 15];
      }
      i += 2;
    } else if (c >= 0x80 || c < 0x21 || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Runs of "*" are folded to one first. Without a final "$", a "*" is appended, which turns the
// whole-path match into a prefix match: "/fish" matches "/fish.html". With it, the "$" is dropped
// and the path must end where the pattern ends, so "/fish$" matches only "/fish". An empty pattern
// becomes "*" and matches every path.
bool RobotsPatternMatches(std::string_view pattern, std::string_view path) {
  std::string folded;
  folded.reserve(pattern.size() + 1);
  for (char c : pattern) {
    if (c == '*' && !folded.empty() && folded.back() == '*') continue;
    folded += c;
  }
  // A "$" ends the pattern only as its last byte; elsewhere it is itself.
  if (!folded.empty() && folded.back() == '$') {
    folded.pop_back();
    return WholeMatch(folded, path);
  }
  if (folded.empty() || folded.back() != '*') folded += '*';
  return WholeMatch(folded, path);
}

RobotsRfcRules ParseRobotsRfc(std::string_view body, std::string_view agent) {
  RobotsRfcRules result;
  GroupReader reader;
  reader.agent = agent;
  std::string_view rest = body;
  std::string_view line;
  while (NextLine(&rest, &line)) {
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(key, "user-agent")) {
      reader.UserAgent(value);
    } else if (EqualsNoCase(key, "allow") || EqualsNoCase(key, "disallow")) {
      reader.Rule(EqualsNoCase(key, "allow"), value);
    } else if (EqualsNoCase(key, "crawl-delay")) {
      reader.Delay(value);
    } else if (EqualsNoCase(key, "sitemap")) {
      // Not part of any group: it neither ends nor continues one.
      if (!value.empty()) result.sitemaps.emplace_back(value);
    } else {
      // Any other line ends the group's User-agent lines too.
      reader.reading_agents = false;
    }
  }
  // An empty agent never selects the agent group. A group naming the agent wins even over a "*"
  // group that came earlier. With neither seen, the result keeps kNoGroup, no rules and
  // crawl_delay -1.
  if (reader.agent_seen && !agent.empty()) {
    result.group = RobotsRfcRules::kAgentGroup;
    result.rules = std::move(reader.agent_rules);
    result.crawl_delay = reader.agent_delay;
  } else if (reader.any_seen) {
    result.group = RobotsRfcRules::kAnyGroup;
    result.rules = std::move(reader.any_rules);
    result.crawl_delay = reader.any_delay;
  }
  return result;
}

bool RobotsRfcAllows(const RobotsRfcRules& rules, std::string_view path) {
  const std::string normal = NormaliseRobotsPath(path.empty() ? std::string_view("/") : path);
  if (normal == "/robots.txt") return true;
  if (rules.disallow_all) return false;
  // best is the length of the longest matching pattern so far, counting any "*" and "$", and
  // allowed is its verdict. A shorter rule, or an equal one once allowed is already true, cannot
  // change the result and is skipped before the match is tried. For Disallow "/a" followed by
  // Allow "/a", the first sets best to 2 and allowed to false, and the second ties and turns
  // allowed true.
  long best = -1;
  bool allowed = true;
  for (const RobotsRfcRule& rule : rules.rules) {
    const long length = static_cast<long>(rule.pattern.size());
    if (length < best || (length == best && allowed)) continue;
    if (!RobotsPatternMatches(rule.pattern, normal)) continue;
    if (length > best) {
      best = length;
      allowed = rule.allow;
    } else {
      allowed = allowed || rule.allow;
    }
  }
  return allowed;
}
