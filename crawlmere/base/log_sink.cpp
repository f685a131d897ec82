#include "crawlmere/base/log_sink.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "crawlmere/base/clock.h"
#include "crawlmere/base/log_sink_internal.h"
#include "crawlmere/base/log_sink_state.h"
#include "crawlmere/base/mirror_directories.h"
#include "crawlmere/base/session_files.h"
#include "crawlmere/platform/mirror_files.h"

LogChannelState g_log_channels[kLogChannelCount];

namespace {

constexpr size_t kChannelNameMax = 254;
constexpr size_t kTimeTextMax = 100;
// Room for a log line's pieces before they go to the stream.
constexpr size_t kGatherBytes = 1024;

bool ValidChannel(int channel) { return channel >= 0 && channel < kLogChannelCount; }

bool IsNone(const char* name) {
  return name != nullptr && std::strlen(name) == 4 && (name[0] | 32) == 'n' && (name[1] | 32) == 'o' &&
         (name[2] | 32) == 'n' && (name[3] | 32) == 'e';
}


// How an argument is escaped: not at all, as text between tags, or as text
// inside a tag (an attribute value).
enum EscapeMode : int { kEscapeNone = 0, kEscapeText = 1, kEscapeAttribute = 2 };

// Where the format's own markup has put the next byte: between tags, inside
// a tag, or inside a double-quoted attribute value.
class MarkupPlace {
 public:
  void Take(std::string_view literal) {
    for (char c : literal) {
      if (place_ == kText && c == '<') {
        place_ = kTag;
      } else if (place_ == kTag && c == '>') {
        place_ = kText;
      } else if (c == '"' && place_ != kText) {
        place_ = place_ == kTag ? kQuoted : kTag;
      }
    }
  }
  EscapeMode Mode() const { return place_ == kText ? kEscapeText : kEscapeAttribute; }

 private:
  enum Place { kText, kTag, kQuoted };
  Place place_ = kText;
};

std::string EscapeFor(std::string_view text, EscapeMode mode) {
  return mode == kEscapeAttribute ? HtmlEscape(text) : HtmlTextEscape(text);
}

// Walks a log format, handing the sink its literal runs (kEscapeNone) and
// its filled-in arguments in order; with escape, each argument comes with
// the escaping of the place where it stands in the format.
template <typename Sink>
void ExpandLogFormat(const char* format, const char* first, const char* second, bool escape, Sink&& sink) {
  if (format == nullptr) return;
  const char* args[2] = {first, second};
  int next = 0;
  MarkupPlace place;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      const char* run_end = std::strchr(p, '%');
      if (run_end == nullptr) run_end = p + std::strlen(p);
      const std::string_view literal(p, static_cast<std::size_t>(run_end - p));
      place.Take(literal);
      sink(literal, kEscapeNone);
      p = run_end - 1;
      continue;
    }
    if (p[1] == '%') {
      sink("%", kEscapeNone);
      ++p;
      continue;
    }
    const char* q = p + 1;
    bool left = false;
    if (*q == '-') {
      left = true;
      ++q;
    }
    size_t width = 0;
    while (*q >= '0' && *q <= '9') width = width * 10 + static_cast<size_t>(*q++ - '0');
    size_t precision = std::string::npos;
    if (*q == '.') {
      precision = 0;
      ++q;
      while (*q >= '0' && *q <= '9') precision = precision * 10 + static_cast<size_t>(*q++ - '0');
    }
    if (*q != 's') {
      sink("%", kEscapeNone);
      continue;
    }
    const char* arg = next < 2 && args[next] != nullptr ? args[next] : "";
    ++next;
    EscapeMode escape_text = escape ? place.Mode() : kEscapeNone;
    std::string escaped;
    std::string_view text;
    if (escape && (width > 0 || precision != std::string::npos)) {
      // Width and precision count the escaped text.
      escaped = EscapeFor(arg, escape_text);
      text = std::string_view(escaped.c_str());
      if (precision != std::string::npos && text.size() > precision) text = text.substr(0, precision);
      escape_text = kEscapeNone;
    } else {
      // With a precision, nothing past it is read.
      text = std::string_view(arg, precision == std::string::npos ? std::strlen(arg) : strnlen(arg, precision));
    }
    const std::string_view spaces = "                                ";
    auto pad = [&] {
      for (size_t missing = width - text.size(); missing > 0;) {
        const size_t run = missing < spaces.size() ? missing : spaces.size();
        sink(spaces.substr(0, run), kEscapeNone);
        missing -= run;
      }
    };
    if (text.size() < width && !left) pad();
    sink(text, escape_text);
    if (text.size() < width && left) pad();
    p = q;
  }
}

// Calls out(run) for the runs of the text, with the bytes that could open
// markup ("<", ">") and, in an attribute value, the one that could leave it
// ('"') made into entities. Nothing else is touched: an ampersand or an
// entity the text holds is written as given.
template <typename Out>
void ForEachEscapedRun(std::string_view text, EscapeMode mode, Out&& out) {
  const bool attribute = mode == kEscapeAttribute;
  for (;;) {
    // One pass over the bytes: a set search would look each byte up in
    // the set with a call of its own.
    std::size_t special = 0;
    while (special < text.size()) {
      const char c = text[special];
      if (c == '<' || c == '>' || (attribute && c == '"')) break;
      ++special;
    }
    if (special > 0) out(text.substr(0, special));
    if (special == text.size()) return;
    switch (text[special]) {
      case '<': out("&lt;"); break;
      case '>': out("&gt;"); break;
      default: out("&quot;"); break;
    }
    text.remove_prefix(special + 1);
  }
}

// Writes the format straight into the channel's stream; the channel for
// both logs writes to the local log, then the remote one.
int WriteToChannel(int channel, const char* format, const char* first, const char* second, bool escape) {
  if (channel == kLogBoth) {
    WriteToChannel(kLogLocal, format, first, second, escape);
    WriteToChannel(kLogRemote, format, first, second, escape);
    return 0;
  }
  if (!ValidChannel(channel) || g_log_channels[channel].file == nullptr) return -1;
  std::FILE* file = g_log_channels[channel].file;
  // The pieces of one line are gathered and handed to the stream at once:
  // a stream call per piece costs more than the copy.
  std::array<char, kGatherBytes> gathered;
  std::size_t used = 0;
  auto flush = [&] {
    if (used > 0) fwrite_unlocked(gathered.data(), 1, used, file);
    used = 0;
  };
  auto put = [&](std::string_view run) {
    if (run.size() > gathered.size() - used) {
      flush();
      if (run.size() > gathered.size()) {
        fwrite_unlocked(run.data(), 1, run.size(), file);
        return;
      }
    }
    std::memcpy(gathered.data() + used, run.data(), run.size());
    used += run.size();
  };
  ExpandLogFormat(format, first, second, escape, [&](std::string_view piece, EscapeMode mode) {
    if (mode != kEscapeNone) {
      ForEachEscapedRun(piece, mode, put);
    } else {
      put(piece);
    }
  });
  flush();
  return 0;
}

}  // namespace

std::string FormatLogText(const char* format, const char* first, const char* second) {
  std::string out;
  ExpandLogFormat(format, first, second, false, [&out](std::string_view piece, EscapeMode) { out += piece; });
  return out;
}

std::string LogTimeText(std::time_t when) {
  std::tm local{};
  ClockLocal(when, &local);
  return ClockFormat("%H:%M:%S on %A, %d %B %Y", local, kTimeTextMax);
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachEscapedRun(text, kEscapeAttribute, [&out](std::string_view run) { out += run; });
  return out;
}

std::string HtmlTextEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachEscapedRun(text, kEscapeText, [&out](std::string_view run) { out += run; });
  return out;
}

std::string ConfigSafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void SetChannelFile(int channel, const char* name) {
  if (!ValidChannel(channel)) return;
  CloseChannel(channel);
  std::string& stored = g_log_channels[channel].name;
  stored.clear();
  if (name == nullptr || IsNone(name)) return;
  stored.assign(name, strnlen(name, kChannelNameMax));
}

const char* ChannelFileName(int channel) {
  if (!ValidChannel(channel)) return "";
  return g_log_channels[channel].name.c_str();
}

int OpenChannel(int channel, const char* name, const char* mode) {
  if (!ValidChannel(channel) || channel == kLogBoth || name == nullptr) return 0;
  CloseChannel(channel);
  MirrorFiles& files = SessionFiles();
  if (MakeDirectories(files, name) != 0) return 0;
  g_log_channels[channel].file = files.Open(name, mode);
  return g_log_channels[channel].file != nullptr ? 1 : 0;
}

void CloseChannel(int channel) {
  if (!ValidChannel(channel)) return;
  std::FILE* file = g_log_channels[channel].file;
  g_log_channels[channel].file = nullptr;
  if (file != nullptr && file != stdout) std::fclose(file);
}

bool ChannelIsOpen(int channel) {
  if (channel == kLogBoth) return ChannelIsOpen(kLogLocal) || ChannelIsOpen(kLogRemote);
  return ValidChannel(channel) && g_log_channels[channel].file != nullptr;
}

int LogWrite(int channel, const char* format, const char* first, const char* second) {
  return WriteToChannel(channel, format, first, second, false);
}

int LogWriteEscaped(int channel, const char* format, const char* first, const char* second) {
  return WriteToChannel(channel, format, first, second, true);
}

void FlushChannel(int channel) {
  if (channel == kLogBoth) {
    FlushChannel(kLogLocal);
    FlushChannel(kLogRemote);
    return;
  }
  if (ValidChannel(channel) && g_log_channels[channel].file != nullptr) std::fflush(g_log_channels[channel].file);
}
