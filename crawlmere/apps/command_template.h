#pragma once
// Command templates and their expansion with the placeholders of a record.
#include <string>

struct UrlRecord;

inline constexpr int kCommandTemplateMax = 512;

// Bits of the flags that ExpandTemplate returns.
inline constexpr int kTempCopyWanted = 1;   // a temporary file name is in the command
inline constexpr int kTempCopyUrlLine = 2;  // the copy begins with the URL line

// Writes the command into out (at most 1022 characters), sets flags and, for
// %f or %F, the name of the temporary copy: a new empty file of mode 0600 in
// the temporary directory, which the caller deletes. Returns the number of
// characters produced. Every substituted remote text is quoted for the
// shell unless it is plain.
int ExpandTemplate(const UrlRecord* record, const char* command_template, std::string* out, int* flags, std::string* temp_name);
// A value quoted for /bin/sh when it holds anything outside letters, digits
// and "@%+=:,./_-"; plain values are returned unchanged.
std::string ShellQuote(const std::string& value);
