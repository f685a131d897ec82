#pragma once
// Configuration files: where they are found, the line syntax, every key.
#include <cstdio>

int ReadConfiguration(int argc, char** argv);
int TryConfigFile(const char* directory, const char* file_name);
int ReadConfigFile(const char* path);
int ReadConfigLine(std::FILE* file, int key);
// Applies one configuration line; the line syntax without the file.
void ApplyConfigLine(const char* line);
int ParseClock(const char* text);
