/*
 * Lists the settings that "Modern" switches together, each with its on value, its off value and a
 * reader of its current value. ApplyModern turns each pair into a "key value" line and passes it
 * to ApplyConfigLine, so every value goes through that setting's own handler, clamping included.
 * WriteModernLines writes "Modern TRUE" followed by only the settings whose current value differs
 * from the on value. When read back, Modern applies first and the lines after it override it,
 * which restores the same state.
 */
#include "crawlmere/config/modern.h"

#include <string>

#include "crawlmere/config/config_files.h"
#include "crawlmere/config/config_state.h"

namespace {

// Upper case matches the on and off strings, so WriteModernLines can compare a current value with
// setting.on as text.
std::string TrueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

// A setting made for today's web joins Modern with one line here.
constexpr ModernSetting kModernSettings[] = {
    {"Https", "TRUE", "FALSE", [] { return TrueFalse(g_settings.Https); }},
    {"IPv6", "TRUE", "FALSE", [] { return TrueFalse(g_settings.IPv6); }},
    {"ModernLinks", "TRUE", "FALSE", [] { return TrueFalse(g_settings.ModernLinks); }},
    {"ExpandFailedLinks", "TRUE", "FALSE", [] { return TrueFalse(g_settings.ExpandFailedLinks); }},
    {"KeepAlive", "TRUE", "FALSE", [] { return TrueFalse(g_settings.KeepAlive); }},
    {"Connections", "8", "1", [] { return std::to_string(g_settings.Connections); }},
    {"HonestResults", "TRUE", "FALSE", [] { return TrueFalse(g_settings.HonestResults); }},
    {"VirtualHosts", "TRUE", "FALSE", [] { return TrueFalse(g_settings.VirtualHosts); }},
    {"Http11", "TRUE", "FALSE", [] { return TrueFalse(g_settings.Http11); }},
    {"Compression", "TRUE", "FALSE", [] { return TrueFalse(g_settings.Compression); }},
    {"RateLimits", "TRUE", "FALSE", [] { return TrueFalse(g_settings.RateLimits); }},
    {"Report", "TRUE", "FALSE", [] { return TrueFalse(g_settings.Report); }},
    {"Revalidate", "TRUE", "FALSE", [] { return TrueFalse(g_settings.Revalidate); }},
    {"Requisites", "TRUE", "FALSE", [] { return TrueFalse(g_settings.Requisites); }},
    {"RobotsRfc", "TRUE", "FALSE", [] { return TrueFalse(g_settings.RobotsRfc); }},
    {"Sitemaps", "TRUE", "FALSE", [] { return TrueFalse(g_settings.Sitemaps); }},
    {"Cookies", "TRUE", "FALSE", [] { return TrueFalse(g_settings.Cookies); }},
    {"Http2", "TRUE", "FALSE", [] { return TrueFalse(g_settings.Http2); }},
};

}  // namespace

std::span<const ModernSetting> ModernSettings() { return kModernSettings; }

void ApplyModern(bool on) {
  // Each value goes through its own keyword, exactly as if the line were
  // written in the file at this point.
  for (const ModernSetting& setting : ModernSettings()) {
    // Example: the Connections entry turned on gives the line "Connections 8".
    const std::string line = std::string(setting.key) + " " + (on ? setting.on : setting.off);
    ApplyConfigLine(line.c_str());
  }
  // Modern is set only after the loop, once every value has been applied.
  g_settings.Modern = on;
}

void WriteModernLines(std::FILE* file) {
  // Nothing is written while Modern is off.
  if (!g_settings.Modern) return;
  std::fprintf(file, "Modern\tTRUE\n");
  for (const ModernSetting& setting : ModernSettings()) {
    const std::string value = setting.current();
    // Only settings changed after Modern was applied are written, e.g. Connections set to 4 gives
    // "Connections\t4".
    if (value != setting.on) std::fprintf(file, "%s\t%s\n", setting.key, value.c_str());
  }
}
