#pragma once
// Command templates and their expansion with the placeholders of a record.
#include <string>

struct UrlRecord;

inline constexpr int kCommandTemplateMax = 512;

// Bits of the flags that ExpandTemplate returns.
inline constexpr int kTempCopyWanted = 1;   // a temporary file name is in the command
inline constexpr int kTempCopyUrlLine = 2;  // the copy begins with the URL line
inline constexpr int kCommandCut = 4;       // the command did not fit its limit and must not run
inline constexpr int kCommandUnquotable = 8;  // a remote text landed inside nested backquotes: not to run

// Writes the command into out (at most 1022 characters), sets flags and, for
// %f or %F, the name of the temporary copy: a new empty file of mode 0600 in
// the temporary directory, which the caller deletes. Returns the number of
// characters produced. Every substituted remote text (and the temporary
// name) is quoted for the place where it lands in the template: outside
// quotes, inside double or single quotes, inside a command or parameter
// substitution or a comment, so that the shell reads exactly its bytes.
// When a text does not fit, the expansion stops there and kCommandCut is
// set: such a command is incomplete and must not be run. Inside backquotes
// nested in backquotes only plain texts are inserted; another text stops
// the expansion with kCommandUnquotable, and that command must not run either.
int ExpandTemplate(const UrlRecord* record, const char* command_template, std::string* out, int* flags, std::string* temp_name);
// A value quoted for /bin/sh when it holds anything outside letters, digits
// and "@%+=:,./_-"; plain values are returned unchanged.
std::string ShellQuote(const std::string& value);
