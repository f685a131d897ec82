/*
 * Runs outside commands for retrieved documents and feeds status records to a long-running program
 * through a pipe. Configuration calls SetCommand and SetCommandPattern to store templates in the
 * slots of g_apps and in two named tables, and they keep flags so that RunApplication can skip an
 * empty table. RunApplication picks a template by slot or by first matching URL pattern and hands
 * it to RunCommand, which expands it with ExpandTemplate, refuses cut or unquotable commands,
 * fills any temporary copy, runs the shell and deletes the copy. SendStatus writes nothing until
 * OpenStatusPipe has started the program, and a failed write closes the pipe, so every later
 * record is dropped.
 */
#include "crawlmere/apps/applications.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>

#include "crawlmere/apps/apps_state.h"
#include "crawlmere/apps/command_template.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

// Indexed by status record kind; SendStatus checks the kind against kRecordWordCount before it
// reads an entry, so an unknown kind just gets no leading word.
constexpr const char* kRecordWords[] = {"URL ",  "FILE ",   "STATUS ",  "SIZE ",   "DOWNLOAD_TIME ", "HTTP ",
                                        "META ", "LINK ", "INLINE ", "INDEX ", "END"};
constexpr int kRecordWordCount = sizeof kRecordWords / sizeof kRecordWords[0];

// Indexed by slot number and used as configuration keys by ListApplications; slot 0 has an empty
// key because that slot is never enabled.
constexpr const char* kSlotKeys[kApplicationSlots] = {"", "Command_html", "Command_image", "Command_map",
                                                      "Command_pipe", "Command_default"};
// Each label is a printf format that takes the slot's template as its one argument.
constexpr const char* kSlotLabels[kApplicationSlots] = {
    "",
    "<li>For hyperlinks: <pre>%s</pre>\n",
    "<li>For images: <pre>%s</pre>\n",
    "<li>For image maps: <pre>%s</pre>\n",
    "<li>For status information: <pre>%s</pre>\n",
    "<li>For all others: <pre>%s</pre>\n",
};

// Only kAppPattern selects the pattern table and any other value selects the URL table, so callers
// must check that which is 7 or 8 first.
int TableFor(int which) { return which == kAppPattern ? kTableCommandPattern : kTableCommandUrl; }

// Returns a reference so that SetCommandPattern can store the recomputed flag through it.
bool& TableFlag(int which) { return which == kAppPattern ? g_apps.pattern_table_used : g_apps.url_table_used; }

// Template of the first entry of the table whose pattern matches the URL.
bool FindPatternCommand(int table, const std::string& url, std::string* command) {
  // Walks the table in its own order, so an earlier entry wins over a later one that also matches.
  const int count = TableCount(table);
  std::string pattern, value;
  int type = 0;
  for (int i = 0; i < count; ++i) {
    // A failed TableNth ends the walk early and counts as no match.
    if (!TableNth(i, table, &pattern, &value, &type)) break;
    if (PatternMatch(pattern.c_str(), url.c_str())) {
      *command = value;
      return true;
    }
  }
  return false;
}

// Writes the text to the status program with a broken pipe kept from ending
// the process; false when the write failed.
bool WriteToPipe(const std::string& text) {
  // SIGPIPE is ignored only around this one write and then restored, so a status program that has
  // exited makes the write fail instead of killing the crawler.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  // The flush makes a dead reader show up now, not on some later buffered write.
  bool ok = std::fputs(text.c_str(), g_apps.status_pipe) >= 0 && std::fflush(g_apps.status_pipe) == 0;
  sigaction(SIGPIPE, &previous, nullptr);
  return ok;
}

// Writes the whole stream, from its start, into the file of that name.
bool CopyStreamTo(std::FILE* stream, const char* name, const std::string* url_line) {
  // No O_CREAT: the file must already exist, as the one made for the template does. O_TRUNC
  // empties it, and O_NOFOLLOW refuses a symbolic link in the last component.
  int fd = open(name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::FILE* copy = fdopen(fd, "wb");
  if (copy == nullptr) {
    close(fd);
    return false;
  }
  // The caller's read position is saved and restored below, so copying does not disturb its later
  // reads of the stream.
  long position = std::ftell(stream);
  // With %F the copy begins with the URL line, before the stream's bytes.
  if (url_line != nullptr) std::fputs(url_line->c_str(), copy);
  std::rewind(stream);
  char buffer[8192];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) std::fwrite(buffer, 1, n, copy);
  // The read loop leaves the end-of-file flag set, which would otherwise stick for the caller.
  std::clearerr(stream);
  // ftell returns -1 on a stream that cannot seek, and then no seek back is tried.
  if (position >= 0) std::fseek(stream, position, SEEK_SET);
  std::fclose(copy);
  return true;
}

}  // namespace

void SetCommand(int slot, const char* text) {
  // Out-of-range slots are ignored silently.
  if (slot < 0 || slot >= kApplicationSlots) return;
  ApplicationSlot& s = g_apps.slots[slot];
  std::string value = text != nullptr ? text : "";
  // Templates longer than kCommandTemplateMax are cut, not rejected.
  if (value.size() > kCommandTemplateMax) value.resize(kCommandTemplateMax);
  // The temporary-copy placeholders produce nothing in slot templates.
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    // "%f" becomes "% ", which ExpandTemplate expands to nothing; for example "cat %f" yields "cat
    // " and makes no temporary file.
    if (value[i] == '%' && (value[i + 1] == 'f' || value[i + 1] == 'F')) value[i + 1] = ' ';
  }
  s.text = value;
  // A slot runs only when it is not slot 0, the text is neither empty nor "none" (quoted or not,
  // in any case), and LocalPath is set.
  s.enabled = slot != 0 && !value.empty() && strcasecmp(value.c_str(), "none") != 0 &&
              strcasecmp(value.c_str(), "\"none\"") != 0 && DstrLength(kDstrLocalPath) != 0;
}

void SetCommandPattern(int which, const char* pattern, const char* command_template) {
  if (which != kAppPattern && which != kAppUrl) return;
  const int table = TableFor(which);
  // The entry is inserted first and then removed for "none", so "none" leaves no entry for the
  // pattern whether or not one existed.
  TableInsert(table, pattern, command_template, 1);
  if (command_template != nullptr && strcasecmp(command_template, "none") == 0) TableRemove(table, pattern);
  // The flag follows the table's real count, so removing the last entry turns the table's lookups
  // off again.
  TableFlag(which) = TableCount(table) > 0;
}

void ResetCommands() {
  for (ApplicationSlot& s : g_apps.slots) s = ApplicationSlot{};
  g_apps.pattern_table_used = false;
  g_apps.url_table_used = false;
  // pclose waits for the status program to exit.
  if (g_apps.status_pipe != nullptr) pclose(g_apps.status_pipe);
  g_apps.status_pipe = nullptr;
  TableClear(kTableCommandPattern);
}

void RunApplication(UrlRecord* record, int kind) {
  if (kind == kAppUrl || kind == kAppPattern) {
    // The flag saves the pattern walk when the table is empty.
    if (!TableFlag(kind)) return;
    std::string command;
    if (FindPatternCommand(TableFor(kind), UrlString(record), &command)) RunCommand(record, command.c_str());
    return;
  }
  // Only kinds 1 to 5 name slots; any other kind does nothing.
  if (kind < 1 || kind > 5) return;
  if (g_apps.slots[kind].enabled) {
    RunCommand(record, g_apps.slots[kind].text.c_str());
  } else if (g_apps.slots[kAppDefault].enabled) {
    RunCommand(record, g_apps.slots[kAppDefault].text.c_str());
  }
}

void RunCommand(UrlRecord* record, const char* command_template) {
  std::string command;
  std::string temp_name;
  int flags = 0;
  // ExpandTemplate may already have made the temporary file, so every refusal below deletes it.
  ExpandTemplate(record, command_template, &command, &flags, &temp_name);
  if ((flags & kCommandCut) != 0) {
    // Cut short, a command can do something else than what was written
    // (a path cut to its directory): it is not run at all.
    LogWriteEscaped(kLogBoth, "<BR><B>Error: Command [%s] too long, not run.</B>\n", command_template);
    if (!temp_name.empty()) unlink(temp_name.c_str());
    return;
  }
  if ((flags & kCommandUnquotable) != 0) {
    LogWriteEscaped(kLogBoth, "<BR><B>Error: Command [%s] cannot quote the text, not run.</B>\n", command_template);
    if (!temp_name.empty()) unlink(temp_name.c_str());
    return;
  }
  // A copy is written only when the template asked for one and the record has a stream to copy.
  if ((flags & kTempCopyWanted) != 0 && !temp_name.empty() && record->Stream != nullptr) {
    std::string url_line = UrlString(record) + "\n";
    if (!CopyStreamTo(record->Stream, temp_name.c_str(), (flags & kTempCopyUrlLine) != 0 ? &url_line : nullptr)) {
      LogWrite(kLogBoth, "<BR><B>Error: Cannot open temporary file [%s].</B>", temp_name.c_str());
      unlink(temp_name.c_str());
      // Clearing the name stops the final unlink from running a second time and leaves %f pointing
      // at an empty file.
      temp_name.clear();
    }
  }
  // Buffered output is flushed so that it comes before anything the child writes.
  std::fflush(stdout);
  // system returns -1 only when no shell could be started; the command's own exit status is not
  // checked.
  if (std::system(command.c_str()) == -1) {
    LogWriteEscaped(kLogBoth, "<BR><B>Error: System command [%s] failed.</B>", command.c_str());
  }
  if (!temp_name.empty()) unlink(temp_name.c_str());
}

void OpenStatusPipe() {
  const ApplicationSlot& s = g_apps.slots[kAppPipe];
  // Opens at most once, and only when the pipe slot is enabled.
  if (!s.enabled || g_apps.status_pipe != nullptr) return;
  std::fflush(stdout);
  // The "e" mode marks the pipe close-on-exec, so programs started later through system do not
  // inherit it.
  g_apps.status_pipe = popen(s.text.c_str(), "we");
  if (g_apps.status_pipe == nullptr) {
    LogWrite(kLogBoth, "<P>Error opening application: %s\n", s.text.c_str());
    return;
  }
  // INDEX is the first record the status program receives.
  SendStatus(kStatusIndex, g_settings.Index.c_str(), 0);
}

void CloseStatusPipe() {
  if (g_apps.status_pipe == nullptr) return;
  // A failed END write makes SendStatus close the pipe itself, hence the second check.
  SendStatus(kStatusEnd, "\n", 0);
  if (g_apps.status_pipe != nullptr) pclose(g_apps.status_pipe);
  g_apps.status_pipe = nullptr;
}

void SendStatus(int kind, const char* text, long number) {
  if (g_apps.status_pipe == nullptr) return;
  std::string line;
  if (kind >= 0 && kind < kRecordWordCount) line = kRecordWords[kind];
  if (text != nullptr) {
    // A text's own final newline ends the record; any other line break is
    // written as the recovery files write it, so that no remote text can
    // add a record of its own.
    std::string_view payload = text;
    // Only one final newline is dropped: CloseStatusPipe's "\n" becomes an empty payload, and the
    // record is exactly "END\n".
    if (payload.ends_with('\n')) payload.remove_suffix(1);
    line += ConfigSafeText(payload);
    line += '\n';
  } else {
    // The number is written only when there is no text.
    line += std::to_string(number) + "\n";
  }
  if (!WriteToPipe(line)) {
    // The pipe is closed and cleared, so every later SendStatus returns at once.
    pclose(g_apps.status_pipe);
    g_apps.status_pipe = nullptr;
    LogWrite(kLogBoth, "<br><font color=RED>Warning: status application has ended.</font><br>\n");
  }
}

void ListApplications(std::FILE* file) {
  bool any_slot = false;
  // Slot 0 is skipped because it is never enabled.
  for (int i = 1; i < kApplicationSlots; ++i) any_slot = any_slot || g_apps.slots[i].enabled;
  const int url_count = TableCount(kTableCommandUrl);
  const int pattern_count = TableCount(kTableCommandPattern);
  // With nothing configured, neither the file nor the logs get anything.
  if (!any_slot && url_count == 0 && pattern_count == 0) return;
  std::string pattern, value;
  int type = 0;
  // A file gets configuration lines only; the early return keeps the HTML list out of the logs.
  if (file != nullptr) {
    for (int i = 1; i < kApplicationSlots; ++i) {
      if (g_apps.slots[i].enabled) std::fprintf(file, "%s %s\n", kSlotKeys[i], g_apps.slots[i].text.c_str());
    }
    // Each listing stops at the first entry TableNth cannot read.
    for (int i = 0; i < url_count && TableNth(i, kTableCommandUrl, &pattern, &value, &type); ++i) {
      std::fprintf(file, "Command_url %s %s\n", pattern.c_str(), value.c_str());
    }
    for (int i = 0; i < pattern_count && TableNth(i, kTableCommandPattern, &pattern, &value, &type); ++i) {
      std::fprintf(file, "Command_pattern %s %s\n", pattern.c_str(), value.c_str());
    }
    return;
  }
  LogWrite(kLogBoth, "<hr>\n<P>Executing the following applications:<ul>\n");
  for (int i = 1; i < kApplicationSlots; ++i) {
    if (g_apps.slots[i].enabled) LogWrite(kLogBoth, kSlotLabels[i], g_apps.slots[i].text.c_str());
  }
  if (url_count > 0) {
    LogWrite(kLogBoth, "<li>All URL patterns:<pre>");
    for (int i = 0; i < url_count && TableNth(i, kTableCommandUrl, &pattern, &value, &type); ++i) {
      LogWrite(kLogBoth, "%s \t%s\n", pattern.c_str(), value.c_str());
    }
    LogWrite(kLogBoth, "</pre>\n");
  }
  if (pattern_count > 0) {
    LogWrite(kLogBoth, "<li>All retrieved URL patterns:<pre>");
    for (int i = 0; i < pattern_count && TableNth(i, kTableCommandPattern, &pattern, &value, &type); ++i) {
      LogWrite(kLogBoth, "%s \t%s\n", pattern.c_str(), value.c_str());
    }
    LogWrite(kLogBoth, "</pre>\n");
  }
  LogWrite(kLogBoth, "</ul>\n");
}
