#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crawlmere/base/settings.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/tui/key_commands.h"
#include "crawlmere/tui/terminal.h"
#include "crawlmere/tui/terminal_internal.h"
#include "crawlmere/url/local_names.h"

namespace {

constexpr int kBackspace = 8;
constexpr int kDelete = 127;
constexpr int kEraseLine = 21;  // control-U

bool IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Writes text and flushes it, so that a prompt is seen before the wait.
void Prompt(const char* text) {
  ScreenWrite(text);
  FlushOutput();
}

// A host typed without a path ("http://host") gets the root path.
void CompleteStartingUrl(int key) {
  UnifySlashes(DstrText(key), '/');
  const char* text = DstrText(key);
  const char* slashes = std::strstr(text, "//");
  if (slashes != nullptr && std::strchr(slashes + 2, '/') == nullptr) DstrAppend(key, "/");
}

}  // namespace

void ShowPrompt(const char* text) {
  SetCharacterMode(true);
  SetNewlineTranslation(false);
  ScreenWrite(text);
  FlushOutput();
}

long ReadDecimal(const char* text) {
  // Text that is not a number reads as 0; values beyond int are clamped.
  long value = std::strtol(text ? text : "", nullptr, 10);
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return value;
}

const char* ReadLine(int key, const char* initial) {
  SetCharacterMode(true);
  SetNewlineTranslation(false);
  std::string line = DstrText(key) ? DstrText(key) : "";
  if (initial != nullptr && line != initial) line = initial;
  if (!line.empty()) ScreenWrite(line);
  for (;;) {
    FlushOutput();
    const int c = WaitKey();
    if (c < 0) break;  // no keyboard: the shown text stands
    if (c == kBackspace || c == kDelete) {
      if (!line.empty()) {
        ScreenWrite("\b \b");
        line.pop_back();
      }
    } else if (c == kEraseLine) {
      while (!line.empty()) {
        ScreenWrite("\b \b");
        line.pop_back();
      }
    } else if (c == '\r' || c == '\n') {
      if (!line.empty()) break;  // an empty answer cannot be given
    } else if (!(line.empty() && IsBlank(c))) {
      line.push_back(static_cast<char>(c));
      ScreenWrite(std::string_view(&line.back(), 1));
    }
  }
  ScreenWrite("\r\n");
  FlushOutput();
  SetNewlineTranslation(true);
  SetCharacterMode(false);
  while (!line.empty() && IsBlank(static_cast<unsigned char>(line.back()))) line.pop_back();
  return DstrSet(key, line.c_str());
}

void AskStartingQuestions(int key) {
  SetEcho(false);
  SetNewlineTranslation(true);
  SetCharacterMode(false);

  ShowPrompt("Enter starting URL: ");
  ReadLine(key, nullptr);
  CompleteStartingUrl(key);
  FlushInput();

  ShowPrompt("Enter local path to store files [\"none\" for log files only]: ");
  ReadLine(kDstrLocalPath, nullptr);
  const char* path = DstrText(kDstrLocalPath);
  if (ascii::EqualsNoCase(path, "none") || ascii::EqualsNoCase(path, "\"none\"")) DstrClear(kDstrLocalPath);
  FlushInput();

  ShowPrompt("Host restriction [yes|no|host|.domain]: ");
  const std::string host_default = DstrText(kDstrRestrictHost) ? DstrText(kDstrRestrictHost) : "";
  ReadLine(kDstrRestrictHost, host_default.c_str());
  DstrSet(kDstrRestrictPath, "no");
  FlushInput();
  const char first = DstrText(kDstrRestrictHost)[0];
  if (first == 't' || first == 'T' || first == 'y' || first == 'Y') {
    ShowPrompt("Should the host's subtree be restricted [yes|no|/path]: ");
    ReadLine(kDstrRestrictPath, "no");
    FlushInput();
  }

  ShowPrompt("Enter maximum depth [0 for unlimited]: ");
  const std::string depth_default = std::to_string(g_settings.RestrictDepth);
  g_settings.RestrictDepth = static_cast<int>(ReadDecimal(ReadLine(kDstrScratch, depth_default.c_str())));
  FlushInput();

  SetEcho(false);
  SetNewlineTranslation(true);
  SetCharacterMode(true);
  FlushInput();
}

int AskRestrictionPattern(const char* word, int key) {
  SetEcho(false);
  SetCharacterMode(false);
  // Keys typed before the prompt are dropped; those typed after it is seen
  // are the answer.
  FlushInput();
  const std::string prompt = std::string("Enter URL to ") + word + ": ";
  ShowPrompt(prompt.c_str());
  const char* answer = ReadLine(key, nullptr);
  int result = 1;
  if (IsDigit(static_cast<unsigned char>(answer[0]))) {
    std::string pattern, second;
    int type = 0;
    const long position = ReadDecimal(answer);
    if (TableNth(static_cast<int>(position), kTableRestrictions, &pattern, &second, &type)) {
      DstrSet(key, pattern.c_str());
    } else {
      DstrClear(key);
      result = 0;
    }
  }
  SetEcho(false);
  SetCharacterMode(true);
  FlushInput();
  return result;
}

void AskCredentials(const char* kind, const char* realm, int key) {
  if (g_settings.Interactive == 0) {
    DstrSet(key, "-:-");
    return;
  }
  SetEcho(false);
  SetCharacterMode(false);
  // The realm is the server's text.
  ScreenPrintf("\n\r\n\rPassword required for %s: %s\n\r", TerminalText(kind ? kind : "").c_str(),
               TerminalText(realm ? realm : "").c_str());
  ShowPrompt("  Enter user name: ");
  // The string still holds the last credential typed; it must not be shown
  // as the default of the new answer.
  DstrClear(key);
  ReadLine(key, nullptr);
  DstrAppend(key, ":");
  Prompt("  Enter password: ");
  std::string password;
  ReadSecretLine(&password);
  ScreenWrite("\n\r");
  DstrAppend(key, password.c_str());
  // Leave no copy of the password behind in freed memory.
  explicit_bzero(password.data(), password.size());
  SetEcho(false);
  SetCharacterMode(true);
  FlushInput();
}
