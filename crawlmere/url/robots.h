#pragma once
// robots.txt, the agent name and the restriction set-up.
#include <string>
#include <string_view>

struct UrlRecord;

// Derives the effective host restriction (dynamic string 8 and the
// host-restriction port), the path prefix (dynamic string 9) and the robots
// agent name (dynamic string 6) from the first queued record.
void SetupRestrictions();
// Retrieves "/robots.txt" of the record's server and adds its rules to
// table 3: Forbid for sections naming this program, Deny for "*" when
// Exclusion is set. Reports a failed connection in the logs.
void FetchRobots(UrlRecord* record);
// The most of a robots.txt answer (head and body) that is read: the rules
// of a larger file are held in memory only up to this point, and the rest is
// passed over unread (ReadRobotsRules says so in both logs). A line that
// begins before the limit is read whole.
inline constexpr long kRobotsReadLimit = 2L * 1024 * 1024;

// Parses the response in the record's Stream from its start and reads the
// body up to a User-Agent line naming the agent. True when found (the stream
// then stands after that line); false for a status outside 2xx or no such
// line.
bool RobotsNamesAgent(UrlRecord* robots, const char* agent);
// Reads the Disallow lines of the section that follows and adds one rule of
// the given type (1 Deny, 3 Forbid) per path. Returns the number added. The
// section ends at a User-Agent line after its first rule, or after any other
// line that is not a Disallow line; such lines (Allow:, Crawl-delay:,
// Sitemap:, ...) are passed over. Reading stops at kRobotsReadLimit.
int ReadRobotsRules(UrlRecord* robots, int rule_type);

// The pieces as text functions.
// The agent name derived from a Spoof text: its product token.
std::string AgentNameFromSpoof(std::string_view spoof);
// True when the body line (trimmed) is a User-Agent line naming the agent as
// a whole word.
bool UserAgentLineNames(std::string_view line, std::string_view agent);
// The rule line with its line end, comment and trailing whitespace removed.
std::string RobotsRuleLine(std::string_view raw);
