// "Modern" turns on every setting for today's web at the point of its line;
// single settings around it win by their order; recovery files keep the
// effective values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "crawlmere/config/config_files.h"
#include "crawlmere/config/modern.h"
#include "crawlmere/config/recovery.h"
#include "crawlmere/core/core_state.h"
#include "tests/config/config_fixture.h"

namespace {

class Modern : public ConfigTest {
 protected:
  void TearDown() override {
    ResetCoreState();
    ConfigTest::TearDown();
  }
};

// The settings Modern touches, as "Https IPv6 ModernLinks ExpandFailedLinks
// KeepAlive HonestResults, Connections, Modern".
std::string Effective() {
  const Settings& s = g_settings;
  std::ostringstream out;
  out << s.Https << s.IPv6 << s.ModernLinks << s.ExpandFailedLinks << s.KeepAlive << s.HonestResults << " " << s.Connections << " "
      << s.Modern;
  return out.str();
}

void Apply(const std::vector<const char*>& lines) {
  for (const char* line : lines) ApplyConfigLine(line);
}

std::string RecoveryText() {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&data, &size);
  if (memory == nullptr) return "(no stream)";
  WriteRecoveryFile(memory);
  std::fclose(memory);
  std::string text(data, size);
  std::free(data);
  const std::size_t stamp = text.find("# Recovery file generated");
  if (stamp != std::string::npos) text.erase(stamp, text.find('\n', stamp) + 1 - stamp);
  return text;
}

struct OrderCase {
  std::vector<const char*> lines;
  const char* effective;
};

const OrderCase kOrderCases[] = {
    {{}, "000000 1 0"},
    {{"Modern TRUE"}, "111111 8 1"},
    {{"modern: true"}, "111111 8 1"},
    // A later single line wins over Modern.
    {{"Modern TRUE", "KeepAlive false", "Connections 4"}, "111101 4 1"},
    {{"Modern TRUE", "Https false", "IPv6 false"}, "001111 8 1"},
    // An earlier one is overridden by it.
    {{"KeepAlive false", "Connections 3", "Modern TRUE"}, "111111 8 1"},
    // Modern FALSE gives every one its default back, at its line.
    {{"Https true", "Connections 5", "Modern FALSE"}, "000000 1 0"},
    {{"Modern TRUE", "Modern FALSE", "KeepAlive true"}, "000010 1 0"},
    {{"Modern yes"}, "000000 1 0"},
    {{"Modern TRUE", "Reset"}, "000000 1 0"},
};

TEST_F(Modern, AppliesItsValuesAtItsLine) {
  for (const OrderCase& c : kOrderCases) {
    ApplyConfigLine("Reset");
    Apply(c.lines);
    std::string joined;
    for (const char* line : c.lines) joined += std::string(line) + "; ";
    EXPECT_EQ(Effective(), c.effective) << joined;
  }
}

// Every listed setting: its off value is its default, its on value is not,
// and its current value is read back in the form its line takes.
TEST_F(Modern, EachListedSettingTurnsOnAndBackToItsDefault) {
  ASSERT_FALSE(ModernSettings().empty());
  ApplyConfigLine("Reset");
  for (const ModernSetting& setting : ModernSettings()) {
    EXPECT_EQ(setting.current(), setting.off) << setting.key << " default";
    EXPECT_STRNE(setting.on, setting.off) << setting.key;
  }
  ApplyConfigLine("Modern TRUE");
  for (const ModernSetting& setting : ModernSettings()) EXPECT_EQ(setting.current(), setting.on) << setting.key;
  ApplyConfigLine("Modern FALSE");
  for (const ModernSetting& setting : ModernSettings()) EXPECT_EQ(setting.current(), setting.off) << setting.key;
}

TEST_F(Modern, TurnsOnHttp11AndCompressionAndALaterLineOverridesEither) {
  struct Case {
    std::vector<const char*> lines;
    bool http11, compression;
    const char* written;  // recovery lines after "Modern\tTRUE\n", or "" when Modern is off
  } cases[] = {
      {{"Modern TRUE"}, true, true, "Connections\t8\n"},
      {{"Modern TRUE", "Compression false"}, true, false, "Compression\tFALSE\nConnections\t8\n"},
      {{"Http11 false", "Modern TRUE"}, true, true, "Connections\t8\n"},
      {{"Modern TRUE", "Modern FALSE", "Compression true"}, false, true, ""},
  };
  for (const Case& c : cases) {
    ApplyConfigLine("Reset");
    Apply(c.lines);
    EXPECT_EQ(g_settings.Http11, c.http11) << c.lines.back();
    EXPECT_EQ(g_settings.Compression, c.compression) << c.lines.back();
    const std::string text = RecoveryText();
    if (*c.written != '\0') {
      EXPECT_NE(text.find(std::string("Modern\tTRUE\n") + c.written), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("Modern\t"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("Http11\tTRUE\n") != std::string::npos, c.http11) << text;
    EXPECT_EQ(text.find("Compression\tTRUE\n") != std::string::npos, c.compression) << text;
  }
}

struct RecoveryCase {
  std::vector<const char*> lines;
  const char* modern_block;  // what follows "x_HEADERS FALSE\n"; "" when Modern is off
};

const RecoveryCase kRecoveryCases[] = {
    {{"Modern TRUE"}, "Modern\tTRUE\nConnections\t8\n"},
    {{"Modern TRUE", "KeepAlive FALSE", "Connections 4"}, "Modern\tTRUE\nKeepAlive\tFALSE\nConnections\t4\nConnections\t4\n"},
    {{"Connections 3", "Modern TRUE", "Https false", "IPv6 false"}, "Modern\tTRUE\nHttps\tFALSE\nIPv6\tFALSE\nConnections\t8\n"},
    {{"Modern TRUE", "Modern FALSE", "KeepAlive true"}, ""},
    {{"Https TRUE"}, ""},
};

TEST_F(Modern, RecoveryFilesReproduceTheEffectiveValues) {
  for (const RecoveryCase& c : kRecoveryCases) {
    ApplyConfigLine("Reset");
    Apply(c.lines);
    const std::string before = Effective();
    const std::string text = RecoveryText();
    const std::string label = c.lines.front();
    const std::size_t headers = text.find("x_HEADERS FALSE\n");
    ASSERT_NE(headers, std::string::npos) << text;
    const std::string after_headers = text.substr(headers + 16);
    if (*c.modern_block == '\0') {
      EXPECT_EQ(text.find("Modern\t"), std::string::npos) << text;
    } else {
      EXPECT_EQ(after_headers.rfind(c.modern_block, 0), 0u) << label << "\n" << text;
    }

    // Read back as the next run reads it: its Reset line first.
    ApplyConfigLine("Reset");
    ApplyConfigLine("Connections 2");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) ApplyConfigLine(line.c_str());
    EXPECT_EQ(Effective(), before) << label;
    EXPECT_EQ(RecoveryText(), text) << label;
  }
}

// A run that never names Modern writes the file it always wrote.
TEST_F(Modern, AFileWithoutModernIsUnchanged) {
  Apply({"LocalPath /m", "KeepAlive TRUE", "Connections 4"});
  const std::string with_settings = RecoveryText();
  EXPECT_EQ(with_settings.find("Modern"), std::string::npos) << with_settings;
  EXPECT_NE(with_settings.find("x_HEADERS FALSE\nConnections\t4\nKeepAlive\tTRUE\n"), std::string::npos)
      << with_settings;
}

}  // namespace

namespace {

// The shipped example for today's sites, read as a run reads it.
TEST_F(Modern, TheShippedExampleRunsUnattendedWithModern) {
  ASSERT_GE(ReadConfigFile(CRAWLMERE_DOC_DIR "/modern.cfg", &report_.config_warnings), 0);
  EXPECT_EQ(Effective(), "111111 8 1");
  EXPECT_EQ(g_settings.Interactive, kInteractiveFalse);
  EXPECT_EQ(g_settings.RestrictDepth, 0);
  EXPECT_EQ(g_settings.Sleep, 0);
  EXPECT_EQ(ScheduleCount(), 1);
}

}  // namespace
