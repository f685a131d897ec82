#pragma once
// robots.txt, the agent name and the restriction set-up.
#include <string>
#include <string_view>
#include <vector>

struct UrlRecord;

// Derives the effective host restriction (dynamic string 8 and the
// host-restriction port), the path prefix (dynamic string 9) and the robots
// agent name (dynamic string 6) from the first queued record.
void SetupRestrictions();
// Retrieves "/robots.txt" of the record's server and adds its rules to
// table 3: Forbid for sections naming this program, Deny for "*" when
// Exclusion is set. Reports a failed connection in the logs.
// With RobotsRfc the file is read by ReadRobotsRfcAnswer instead and its
// rules kept for the server (RobotsRfcRefuses), not in table 3; an
// unreachable server is disallowed whole for the run. A redirection is
// followed up to kRobotsMaxRedirections times on the same server (http,
// or https with Https set); more, a loop or another server means no rules. With Sitemaps its
// Sitemap lines are kept for the server (RobotsSitemapLines).
void FetchRobots(UrlRecord* record);
// Key of the robots.txt of one scheme of one server and port: lower-case
// server name, scheme and port.
std::string RobotsServerKey(const UrlRecord* record);
// With robots.txt read as RFC 9309 says: why the server of the URL (by the
// name written in it) could not be reached for its robots.txt, which
// disallows all of it; empty when it was reached or not asked.
std::string RobotsUnreachableReason(const std::string& url);

// With RobotsRfc: reads the answer in the robots record's Stream (from its
// start) as RFC 9309 says and keeps the rules for the server: a 2xx answer
// gives the group of the agent named by Spoof's product token (the "*"
// group only with Exclusion), any other answer with a status of 500 or more
// disallows the whole server, any other status gives no rules. Writes each
// rule kept and the Crawl-delay to both logs.
void ReadRobotsRfcAnswer(UrlRecord* robots);
// True when RobotsRfc is set and the robots.txt rules kept for the record's
// server disallow its path (path and query).
bool RobotsRfcRefuses(const UrlRecord* record);
// The Crawl-delay, in seconds, that the robots.txt kept for the record's
// server asks for under RobotsRfc; 0 for none.
long RobotsCrawlDelay(const UrlRecord* record);
// True when some server's robots.txt asked for a Crawl-delay under
// RobotsRfc.
bool AnyRobotsCrawlDelay();
// The Sitemap lines of the robots.txt of the record's server (kept with
// Sitemaps set); empty when none.
std::vector<std::string> RobotsSitemapLines(const UrlRecord* record);
// The most of a robots.txt answer (head and body) that is read: the rules
// of a larger file are held in memory only up to this point, and the rest is
// passed over unread (ReadRobotsRules says so in both logs). A line that
// begins before the limit is read whole.
// Redirections of a robots.txt followed with RobotsRfc, at most.
inline constexpr int kRobotsMaxRedirections = 5;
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
