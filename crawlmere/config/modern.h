#pragma once
// "Modern": one setting that turns on every extension made for today's web.
// The list of what it turns on lives in modern.cpp, one line a setting.
#include <cstdio>
#include <span>
#include <string>

// One setting that Modern turns on: its configuration keyword, the value
// "Modern TRUE" gives it, the value "Modern FALSE" gives it back (its
// default), and its effective value now, in the form its line takes.
struct ModernSetting {
  const char* key;
  const char* on;
  const char* off;
  std::string (*current)();
};

// Every setting Modern turns on, in the order Modern applies them.
std::span<const ModernSetting> ModernSettings();

// Applies "Modern TRUE" (every listed setting takes its on value) or "Modern
// FALSE" (every one takes its off value) at this point of the configuration:
// a later line of a single setting overrides it, an earlier one is
// overridden.
void ApplyModern(bool on);

// Recovery lines when Modern is on: "Modern\tTRUE", then each listed setting
// whose effective value differs from Modern's, so that a resume reproduces
// the effective values whichever lines come around these. Nothing when
// Modern is off.
void WriteModernLines(std::FILE* file);
