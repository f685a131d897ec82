#pragma once
// Command templates and their expansion with the placeholders of a record.
#include <string>

struct UrlRecord;

inline constexpr int kCommandTemplateMax = 512;

// Writes the command into out, sets flags and, for %f or %F, the name of the
// temporary copy; returns the number of characters produced. Every
// substituted remote text is quoted for the shell unless it is plain.
int ExpandTemplate(const UrlRecord* record, const char* command_template, std::string* out, int* flags, std::string* temp_name);
// A value quoted for /bin/sh when it holds anything outside the plain set.
std::string ShellQuote(const std::string& value);
