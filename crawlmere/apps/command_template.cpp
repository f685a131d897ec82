#include "crawlmere/apps/command_template.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>

#include "crawlmere/core/clock.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

constexpr std::size_t kCommandMax = 1022;
constexpr std::size_t kDepthRoom = 25;
constexpr std::size_t kUnknownRoom = 8;
constexpr std::size_t kTimeMax = 35;

struct TimeWord {
  const char* word;
  const char* format;  // none: the seconds form
};
constexpr TimeWord kTimeWords[] = {
    {"{rfc822}", "%a, %d %b %Y %X"},  {"{rfc850}", "%A, %d-%b-%y %X"},
    {"{ansi-c}", "%a %b %d %X %Y"},   {"{iso8601}", "%Y-%m-%d %X"},
    {"{iso8601c}", "%Y%m%dT%H%M%S"},  {"{seconds}", nullptr},
};
constexpr const char* kDefaultTimeFormat = "%a, %d %b %Y %X";

bool IsPlain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("@%+=:,./_-", c) != nullptr;
}

// Formats the time for %N/%T (local) or %n/%t (UTC); *p stands after the
// letter and moves past a format word that matched.
std::string FormatTime(std::time_t when, bool utc, std::string_view rest, std::size_t* consumed) {
  const char* format = kDefaultTimeFormat;
  bool seconds = false;
  *consumed = 0;
  for (const TimeWord& w : kTimeWords) {
    std::size_t n = std::strlen(w.word);
    if (rest.size() >= n && strncasecmp(rest.data(), w.word, n) == 0) {
      // The longer word wins when one is a prefix of another.
      if (n > *consumed) {
        *consumed = n;
        format = w.format;
        seconds = w.format == nullptr;
      }
    }
  }
  std::tm fields{};
  bool ok = utc ? ClockUtc(when, &fields) : ClockLocal(when, &fields);
  if (!ok) return std::string();
  if (seconds) {
    fields.tm_isdst = utc ? 0 : fields.tm_isdst;
    return std::to_string(static_cast<long long>(ClockFromLocal(&fields)));
  }
  std::string text = ClockFormat(format, fields, kTimeMax + 1);
  if (utc) text += (rest.size() >= 2 && rest[0] == '{' && rest[1] == 'i') ? "Z" : " GMT";
  return text;
}

// A new empty private file in the temporary directory; its name, or empty.
std::string MakeTempFile() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0' || access(dir, W_OK | X_OK) != 0) dir = P_tmpdir;
  std::string name = std::string(dir) + (std::string_view(dir).ends_with('/') ? "" : "/") + "clmrXXXXXX";
  int fd = mkstemp(name.data());  // mode 0600, no name race
  if (fd < 0) return std::string();
  close(fd);
  return name;
}

}  // namespace

std::string ShellQuote(const std::string& value) {
  bool plain = true;
  for (char c : value) plain = plain && IsPlain(static_cast<unsigned char>(c));
  if (plain) return value;
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

int ExpandTemplate(const UrlRecord* record, const char* command_template, std::string* out, int* flags,
                   std::string* temp_name) {
  out->clear();
  *flags = 0;
  std::string made_name;  // the last temporary file made
  std::string_view t = command_template != nullptr ? command_template : "";
  // Appends text when it fits (counted as room); false ends the expansion.
  auto insert = [&](const std::string& text, std::size_t room) {
    if (out->size() + room > kCommandMax) return false;
    *out += text;
    return true;
  };
  auto insert_remote = [&](const std::string& value) {
    std::string quoted = ShellQuote(value);
    return insert(quoted, quoted.size());
  };
  std::size_t i = 0;
  bool go_on = true;
  while (go_on && i < t.size()) {
    char c = t[i++];
    if (c != '%') {
      if (out->size() >= kCommandMax) break;
      *out += c;
      continue;
    }
    if (i >= t.size()) {
      go_on = insert("%", 2);
      break;
    }
    char letter = t[i++];
    switch (letter) {
      case 'c':
        if (record->Content == nullptr || *record->Content == '\0') {
          go_on = false;
        } else {
          go_on = insert_remote(record->Content);
        }
        break;
      case 'd':
        go_on = insert(std::to_string(record->Depth), kDepthRoom);
        break;
      case 'f':
      case 'F': {
        std::string name = MakeTempFile();
        if (name.empty()) break;
        if (out->size() + name.size() > kCommandMax) {
          unlink(name.c_str());
          go_on = false;
          break;
        }
        if (!made_name.empty()) unlink(made_name.c_str());  // only the last name gets the copy
        made_name = name;
        *out += ShellQuote(name);
        *flags |= letter == 'F' ? (kTempCopyWanted | kTempCopyUrlLine) : kTempCopyWanted;
        break;
      }
      case 'h':
        go_on = insert_remote(record->Server != nullptr ? record->Server : "");
        break;
      case 'H':
        if (record->ServerType == nullptr) {
          go_on = insert("unknown", kUnknownRoom);
        } else {
          go_on = insert_remote(record->ServerType);
        }
        break;
      case 'l':
      case 's':
        go_on = insert_remote(record->NewFile);
        break;
      case 'p':
        go_on = insert_remote(record->Referer != nullptr ? std::string(record->Referer) : UrlString(record));
        break;
      case 'P':
        go_on = insert_remote(record->Referer != nullptr && !record->RefererPath.empty() ? record->RefererPath
                                                                                       : record->NewFile);
        break;
      case 'r':
        go_on = insert_remote(record->OldPath);
        break;
      case 'u':
        go_on = insert_remote(UrlString(record));
        break;
      case 'N':
      case 'n':
      case 'T':
      case 't': {
        std::time_t when = (letter == 'N' || letter == 'n') ? ClockNow() : record->Time;
        std::size_t consumed = 0;
        bool utc = letter == 'n' || letter == 't';
        std::string text = FormatTime(when, utc, t.substr(i), &consumed);
        i += consumed;
        go_on = insert(text, text.size());
        break;
      }
      case '%':
        go_on = insert("%", 1);
        break;
      case ' ':
        break;
      default:
        go_on = insert(std::string("%") + letter, 2);
        break;
    }
  }
  if (!made_name.empty() && temp_name != nullptr) {
    *temp_name = made_name;
  } else if (!made_name.empty()) {
    unlink(made_name.c_str());
    *flags = 0;
  }
  return static_cast<int>(out->size());
}
