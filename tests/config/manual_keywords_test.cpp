// The manual page lists every configuration keyword the reader knows, and
// nothing else; the installed example configuration uses only known ones.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crawlmere/config/config_files_internal.h"
#include "crawlmere/base/ascii.h"

namespace {

std::string ReadDoc(const char* name) {
  std::ifstream in(std::string(CRAWLMERE_DOC_DIR) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Lower(std::string text) {
  for (char& c : text) c = ascii::Lower(c);
  return text;
}

// The first word of a ".B", ".BI" or ".BR" line, without quotes and with
// the roff escape of a hyphen undone.
std::string EntryKeyword(const std::string& line) {
  std::istringstream words(line);
  std::string macro, word;
  words >> macro >> word;
  if (macro != ".B" && macro != ".BI" && macro != ".BR") return "";
  std::string key;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '"') continue;
    if (word[i] == '\\' && i + 1 < word.size() && word[i + 1] == '-') continue;
    key += word[i];
  }
  return key;
}

// Keywords of the entries (".TP" then the keyword line) in the section
// that lists the configuration keywords.
std::set<std::string> ManualKeywords(const std::string& page) {
  const std::vector<std::string> lines = Lines(page);
  std::set<std::string> keywords;
  bool in_section = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH", 0) == 0) in_section = lines[i].find("CONFIGURATION KEYWORDS") != std::string::npos;
    if (!in_section || lines[i] != ".TP" || i + 1 == lines.size()) continue;
    const std::string key = EntryKeyword(lines[i + 1]);
    if (!key.empty()) keywords.insert(Lower(key));
  }
  return keywords;
}

std::set<std::string> CodeKeywords() {
  std::set<std::string> keywords;
  for (std::string_view name : ConfigKeywordNames()) keywords.insert(Lower(std::string(name)));
  return keywords;
}

TEST(ManualPage, ListsEveryConfigurationKeywordAndNoOther) {
  const std::string page = ReadDoc("crawlmere.1");
  ASSERT_FALSE(page.empty()) << "crawlmere.1 not found in " << CRAWLMERE_DOC_DIR;
  const std::set<std::string> documented = ManualKeywords(page);
  const std::set<std::string> known = CodeKeywords();
  ASSERT_GT(known.size(), 40u);
  for (const std::string& key : known) {
    EXPECT_TRUE(documented.count(key)) << "setting without a manual entry: " << key;
  }
  for (const std::string& key : documented) {
    EXPECT_TRUE(known.count(key)) << "manual entry for no setting: " << key;
  }
}

TEST(ManualPage, KeywordEntriesAreFoundWhateverTheirMacro) {
  // The reader of the page itself: entries written with each macro count,
  // lines outside the keyword section and lines not after .TP do not.
  const std::string page =
      ".SH OPTIONS\n.TP\n.B Outside\n"
      ".SH CONFIGURATION KEYWORDS\n.TP\n.B Reset\n.TP\n.BI Sleep \" seconds\"\n"
      ".TP\n.BR FileCaseFormat \" NONE | LOWER\"\n.TP\n.BI Server\\-File \" file\"\n"
      ".B NotAnEntry\n.SH FILES\n.TP\n.B After\n";
  EXPECT_EQ(ManualKeywords(page), (std::set<std::string>{"reset", "sleep", "filecaseformat", "server-file"}));
}

TEST(ExampleConfiguration, UsesOnlyKnownKeywords) {
  const struct {
    const char* file;
    int least_settings;
  } examples[] = {{"example.cfg", 10}, {"modern.cfg", 5}};
  const std::set<std::string> known = CodeKeywords();
  for (const auto& example : examples) {
    const std::string text = ReadDoc(example.file);
    ASSERT_FALSE(text.empty()) << example.file;
    int settings = 0;
    for (const std::string& line : Lines(text)) {
      ConfigLine parsed;
      std::string entry = line;
      // Commented-out settings ("#Authorize ...") must be right when enabled.
      if (entry.size() > 1 && entry[0] == '#' && entry[1] != ' ') entry.erase(0, 1);
      if (!SplitConfigLine(entry, &parsed)) continue;
      ++settings;
      EXPECT_TRUE(known.count(Lower(parsed.key))) << example.file << ": " << line;
    }
    EXPECT_GT(settings, example.least_settings) << example.file;
  }
}

}  // namespace
