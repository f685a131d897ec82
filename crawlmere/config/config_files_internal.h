#pragma once
// The line grammar of configuration files, exposed to its tests.
#include <string>
#include <string_view>
#include <vector>

// Longest key; a longer word gives a key of this length, matching nothing.
inline constexpr int kConfigKeyMax = 40;

struct ConfigLine {
  std::string key;    // without a final colon
  std::string value;  // trimmed, outer double quotes removed
};

// Splits a line into key and value. False for an empty line, a blank line
// and a comment.
bool SplitConfigLine(std::string_view line, ConfigLine* out);

// Value forms.
bool ParseBoolean(std::string_view value);
long ParseInteger(std::string_view value);
int ParseClockText(std::string_view value);

struct UpdateLine {
  long depth = 1;
  int kind = 0;     // 7 html, 8 image, 9 map; 0 when the line is ignored
  std::string url;
};
UpdateLine ParseUpdateLine(std::string_view value);

struct NamePair {
  std::string first;
  std::string second;
};
// "mapfile": remote and local name; false when the value is empty.
bool ParseMapLine(std::string_view value, NamePair* out);
// "Authorize": name and credential split at the last blank (else tab);
// false when there is neither.
bool ParseAuthorizationLine(std::string_view value, NamePair* out);
// "Command_url", "Command_pattern": pattern and command split at the first
// blank; false when there is no blank.
bool ParsePatternLine(std::string_view value, NamePair* out);

// Every configuration keyword, in the order a line's key is compared with
// them; the manual's keyword list is checked against it.
std::vector<std::string_view> ConfigKeywordNames();

// Whether the key names a setting (without regard to case).
bool IsConfigKeyword(std::string_view key);
// The keyword nearest to an unknown key, spelled as the manual spells it;
// empty when none is near enough to be what was meant.
std::string NearestConfigKeyword(std::string_view key);
// The warning for a line whose key names no setting: "Warning: FILE line N:
// unknown setting "KEY" ignored (did you mean "NEAREST"?)", without a line
// end; the question only when a keyword is near.
std::string FormatUnknownKeyword(std::string_view file, long line_number, std::string_view key);
