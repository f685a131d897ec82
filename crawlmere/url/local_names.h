#pragma once
// Local file names and directories of the mirror.
#include <string>

struct UrlRecord;

void NormalizePath(int key);
void UnifySlashes(char* text, char c);
int MapName(int table, const char* text, int out, int attempt);
void MapLocalPath(int source, int destination);
void AppendIndexName(UrlRecord* record);
int MakeDirectories(const char* file_name);
const char* RelativeLocalPath(const char* target, const char* from);
