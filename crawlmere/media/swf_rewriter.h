#pragma once
// Reads a Shockwave Flash file of version 1 to 3 tag by tag and writes it
// anew, with the URL of every GetURL action handed to link admission and,
// when asked, replaced by admission's result. Works over a reader and a
// writer only; the caller supplies admission, the status line and the logs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "crawlmere/media/byte_reader.h"

// A string read from an action keeps at most this many characters.
inline constexpr std::size_t kFlashStringMax = 4095;
// The replacement taken from admission keeps at most this many characters.
inline constexpr std::size_t kFlashReplacementMax = 4096;

struct FlashHooks {
  // Admits the URL of a GetURL action; returns admission's result text.
  std::function<std::string(const std::string& url)> admit;
  // Shows the URL as written (after any replacement) on the status line.
  std::function<void(const std::string& url)> show_link;
  // Writes one line to both logs.
  std::function<void(const std::string& line)> log;
};

struct FlashOptions {
  // Replace each GetURL URL by admission's result (the ModifySWF setting).
  bool modify_links = false;
  // Set by the first file of version 4 or more; the unsupported-version
  // warning is written only while it is false. Must not be null.
  bool* version_notice_shown = nullptr;
};

struct FlashRewriteInfo {
  // The End tag was read and copied whole.
  bool reached_end = false;
};

// Returns 1 when it has written the new file to out (a 0xFF byte after the
// last tag, the file length field counting the bytes before it), 0 when the
// body is not a Shockwave file of version 1 to 3: nothing is written then and
// the caller copies the body unchanged (the reader is left wherever it
// stopped; rewinding is the caller's job). info may be null.
[[nodiscard]] int RewriteSwf(ByteReader& in, ByteWriter& out, const FlashOptions& options,
                             const FlashHooks& hooks, FlashRewriteInfo* info);
