#pragma once
// Configuration files: where they are found, the line syntax, every key.
#include <cstdio>
#include <string>
#include <vector>

// The readers below add to *warnings (borrowed for the call) the unknown
// settings they meet while a terminal is used, for the local log; without
// one the warnings go to standard error at once.
int ReadConfiguration(int argc, char** argv, std::vector<std::string>* warnings);
int TryConfigFile(const char* directory, const char* file_name, std::vector<std::string>* warnings);
int ReadConfigFile(const char* path, std::vector<std::string>* warnings);
int ReadConfigLine(std::FILE* file, int key);
// Applies one configuration line; the line syntax without the file.
void ApplyConfigLine(const char* line);
int ParseClock(const char* text);
