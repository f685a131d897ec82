#pragma once
// Applications chosen by document kind or URL pattern, and the status pipe.
#include <cstdio>

struct UrlRecord;

enum ApplicationKind : int {
  kAppHtml = 1, kAppImage = 2, kAppMap = 3, kAppPipe = 4, kAppDefault = 5,
  kAppPattern = 7, kAppUrl = 8,
};

enum StatusRecordKind : int {
  kStatusUrl = 0, kStatusFile = 1, kStatusStatus = 2, kStatusSize = 3,
  kStatusDownloadTime = 4, kStatusHttp = 5, kStatusMeta = 6, kStatusLink = 7,
  kStatusInline = 8, kStatusIndex = 9, kStatusEnd = 10,
};

void SetCommand(int slot, const char* text);
void SetCommandPattern(int which, const char* pattern, const char* command_template);
void ResetCommands();
void RunApplication(UrlRecord* record, int kind);
void RunCommand(UrlRecord* record, const char* command_template);
void OpenStatusPipe();
void CloseStatusPipe();
void SendStatus(int kind, const char* text, long number);
void ListApplications(std::FILE* file);
