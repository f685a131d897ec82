#include "crawlmere/apps/command_template.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "crawlmere/base/clock.h"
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


// Where a byte of the command stands for /bin/sh: inside which quotes,
// substitutions or comment that the template's own text has opened. Only
// the template's text moves it; each inserted value is quoted so that the
// shell reads exactly its bytes and stays where it was.
class ShellContext {
 public:
  // Follows one byte of the template's own text.
  void Take(char c) {
    // A backquoted command loses one level of backslashes before it is
    // read: a backslash and a following special byte reach it as that byte.
    if (backquote_backslash_) {
      backquote_backslash_ = false;
      if (IsBackquoteSpecial(c)) {
        if (c == '`') {
          nested_backquote_ = true;  // backquotes inside backquotes
          return;
        }
        TakeRead(c);
        return;
      }
      TakeRead('\\');
      TakeRead(c);
      return;
    }
    if (c == '\\' && InnermostBackquote() > 0) {
      backquote_backslash_ = true;
      return;
    }
    TakeRead(c);
  }

  // False where the template nests backquotes inside backquotes: the
  // quoting of such a place is not followed, and no remote text may go there.
  bool Followed() const { return !nested_backquote_; }

  // An inserted value leaves the shell in the middle of a word.
  void Inserted(const std::string& quoted) {
    if (!quoted.empty()) {
      word_start_ = false;
      after_dollar_ = false;
    }
  }

 private:
  // One byte as the command that holds it reads it.
  void TakeRead(char c) {
    if (escaped_) {
      escaped_ = false;
      word_start_ = false;
      return;
    }
    const bool dollar = after_dollar_;
    after_dollar_ = false;
    // The end of a backquoted command is found before anything in it is
    // read, quotes and comments included.
    if (c == '`' && PopThroughBackquote()) return;
    Frame& top = frames_.back();
    switch (top.kind) {
      case kComment:
        if (c == '\n') Pop();
        return;
      case kSingle:
        if (c == '\'') Pop();
        return;
      case kDouble:
        TakeInDouble(c, dollar, '"');
        return;
      case kParam:
        if (top.in_double) {
          TakeInDouble(c, dollar, '}');
          return;
        }
        break;
      default:
        break;
    }
    TakeUnquoted(c, dollar);
  }

 public:
  // The value written so that the shell, at this point, reads exactly its
  // bytes and nothing else.
  std::string Quote(const std::string& value) const {
    const Frame& top = frames_.back();
    std::string quoted;
    switch (top.kind) {
      case kComment:
        // Nothing in a comment is read, but a line break would end it.
        quoted = value;
        for (char& c : quoted) {
          if (c == '\n') c = ' ';
        }
        break;
      case kSingle:
        // A single quote cannot stand inside single quotes: close, escape it, reopen.
        for (char c : value) {
          if (c == '\'') {
            quoted += "'\\''";
          } else {
            quoted += c;
          }
        }
        break;
      case kDouble:
        quoted = EscapeWithBackslash(value, "$`\"\\");
        break;
      case kParam:
        quoted = top.in_double ? EscapeWithBackslash(value, "$`\"\\}") : ShellQuote(value);
        break;
      default:
        quoted = ShellQuote(value);
        break;
    }
    // Each enclosing backquote takes one level of backslashes away before
    // its command is read, the innermost last.
    for (std::size_t i = frames_.size(); i-- > 1;) {
      if (frames_[i].kind == kBackquote) quoted = EscapeWithBackslash(quoted, BackquoteSpecials(i));
    }
    return quoted;
  }

 private:
  enum Kind { kPlain, kCommandSub, kBackquote, kParam, kDouble, kSingle, kComment };
  struct Frame {
    Kind kind;
    bool in_double;  // a parameter expansion opened inside double quotes
    int parens;      // parentheses open inside a command substitution
  };

  static std::string EscapeWithBackslash(const std::string& value, std::string_view special) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
      if (special.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  }

  // Index of the innermost backquote frame, or 0.
  std::size_t InnermostBackquote() const {
    for (std::size_t i = frames_.size(); i-- > 1;) {
      if (frames_[i].kind == kBackquote) return i;
    }
    return 0;
  }
  // The bytes a backslash escapes in the backquoted command of frame i: a
  // double quote too when the backquotes stand inside double quotes.
  std::string_view BackquoteSpecials(std::size_t i) const {
    const Frame& outer = frames_[i - 1];
    const bool in_double = outer.kind == kDouble || (outer.kind == kParam && outer.in_double);
    return in_double ? "$`\\\"" : "$`\\";
  }
  bool IsBackquoteSpecial(char c) const {
    const std::size_t i = InnermostBackquote();
    return i > 0 && BackquoteSpecials(i).find(c) != std::string_view::npos;
  }

  static bool IsWordBreak(char c) { return std::strchr(" \t\n;&|()<>", c) != nullptr && c != '\0'; }

  void Push(Kind kind, bool in_double = false) { frames_.push_back(Frame{kind, in_double, 0}); }
  void Pop() {
    if (frames_.size() > 1) frames_.pop_back();
  }
  bool PopThroughBackquote() {
    for (std::size_t i = frames_.size(); i-- > 1;) {
      if (frames_[i].kind == kBackquote) {
        frames_.resize(i);
        return true;
      }
    }
    return false;
  }

  // Substitutions open alike outside and inside double quotes.
  void TakeSubstitution(char c, bool dollar, bool in_double) {
    if (c == '`') {
      Push(kBackquote);
      word_start_ = true;
    } else if (dollar && c == '(') {
      Push(kCommandSub);
      word_start_ = true;
    } else if (dollar && c == '{') {
      Push(kParam, in_double);
    } else if (c == '$') {
      after_dollar_ = true;
    }
  }

  void TakeInDouble(char c, bool dollar, char closing) {
    if (c == '\\') {
      escaped_ = true;
    } else if (c == closing) {
      Pop();
    } else if (c == '"') {
      Push(kDouble);  // quotes inside a parameter expansion's word
    } else {
      TakeSubstitution(c, dollar, true);
    }
  }

  void TakeUnquoted(char c, bool dollar) {
    const bool word_start = word_start_;
    word_start_ = IsWordBreak(c);
    Frame& top = frames_.back();
    if (c == '\\') {
      escaped_ = true;
    } else if (c == '\'') {
      Push(kSingle);
    } else if (c == '"') {
      Push(kDouble);
    } else if (c == '#' && word_start) {
      Push(kComment);
    } else if (top.kind == kParam && c == '}') {
      Pop();
    } else if (top.kind == kCommandSub && c == '(' && !dollar) {
      ++top.parens;
    } else if (top.kind == kCommandSub && c == ')') {
      if (top.parens == 0) {
        Pop();
      } else {
        --top.parens;
      }
    } else {
      TakeSubstitution(c, dollar, false);
    }
  }

  std::vector<Frame> frames_{Frame{kPlain, false, 0}};
  bool escaped_ = false;
  bool word_start_ = true;
  bool after_dollar_ = false;
  bool backquote_backslash_ = false;
  bool nested_backquote_ = false;
};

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
  ShellContext shell;
  bool cut = false;  // something did not fit: the command is incomplete
  bool unquotable = false;
  // Appends program-made text when it fits (counted as room); false ends
  // the expansion.
  auto insert = [&](const std::string& text, std::size_t room) {
    if (out->size() + room > kCommandMax) {
      cut = true;
      return false;
    }
    *out += text;
    for (char c : text) shell.Take(c);
    return true;
  };
  // Remote text, quoted for the place in the command where it lands.
  auto insert_remote = [&](const std::string& value) {
    if (!shell.Followed() && ShellQuote(value) != value) {
      unquotable = true;  // a place whose quoting is not followed takes plain text only
      return false;
    }
    std::string quoted = shell.Quote(value);
    if (out->size() + quoted.size() > kCommandMax) {
      cut = true;
      return false;
    }
    *out += quoted;
    shell.Inserted(quoted);
    return true;
  };
  std::size_t i = 0;
  bool go_on = true;
  while (go_on && i < t.size()) {
    char c = t[i++];
    if (c != '%') {
      if (out->size() >= kCommandMax) {
        cut = true;
        break;
      }
      *out += c;
      shell.Take(c);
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
        if (!insert_remote(name)) {
          unlink(name.c_str());
          go_on = false;
          break;
        }
        if (!made_name.empty()) unlink(made_name.c_str());  // only the last name gets the copy
        made_name = name;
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
  if (cut) *flags |= kCommandCut;
  if (unquotable) *flags |= kCommandUnquotable;
  return static_cast<int>(out->size());
}
