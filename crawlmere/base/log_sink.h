#pragma once
// The log sink: the channels of the two HTML logs, the server, mailto and update files and
// standard output, addressed by number. A closed channel swallows writes.
#include <string>
#include <string_view>

enum LogChannel : int {
  kLogLocal = 0,
  kLogRemote = 1,
  kLogBoth = 2,
  kLogServer = 3,
  kLogMailto = 4,
  kLogUpdate = 5,
  kLogStdout = 6,
};

void SetChannelFile(int channel, const char* name);
const char* ChannelFileName(int channel);
int OpenChannel(int channel, const char* name, const char* mode);
void CloseChannel(int channel);
// Writes the format with no, one or two text arguments (absent = nullptr).
// Channel 2 writes to 0 then 1. Returns -1 when the channel is closed.
int LogWrite(int channel, const char* format, const char* first = nullptr, const char* second = nullptr);
// LogWrite for remote text that must not turn into markup: each argument is
// escaped for where it stands in the format, with HtmlEscape inside a tag
// (a double-quoted attribute value) and HtmlTextEscape between tags.
int LogWriteEscaped(int channel, const char* format, const char* first, const char* second = nullptr);
void FlushChannel(int channel);
bool ChannelIsOpen(int channel);

// Remote text made safe to stand inside a double-quoted attribute value (or
// anywhere): "<", ">" and '"' become entities, nothing else changes, so a
// well-formed text (an entity, an ampersand in a URL) is written as given.
std::string HtmlEscape(std::string_view text);
// Remote text made safe to stand between tags: only "<" and ">" become
// entities.
std::string HtmlTextEscape(std::string_view text);
// Remote text made safe to stand on one line of a file in the configuration
// syntax (update and recovery files): line breaks become %0A and %0D, so a
// remote URL can never add a line of its own to a file that is read back.
std::string ConfigSafeText(std::string_view text);
