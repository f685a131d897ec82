#pragma once
// Applications chosen by document kind or URL pattern, and the status pipe.
// Only this layer starts shells and pipes.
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

// Stores a slot's command (%f and %F blanked); enabled unless empty, "none"
// or LocalPath is empty.
void SetCommand(int slot, const char* text);
// Adds (or, with the template "none", removes) a Command_pattern (7) or
// Command_url (8) entry.
void SetCommandPattern(int which, const char* pattern, const char* command_template);
// Empties every slot and the Command_pattern table; closes the status pipe.
void ResetCommands();
// Runs the application of the kind for the record, if one applies.
void RunApplication(UrlRecord* record, int kind);
// Expands the template for the record and runs it through the shell,
// waiting for it; gives it a private temporary copy of the record's stream
// for %f/%F and deletes that copy afterwards.
void RunCommand(UrlRecord* record, const char* command_template);
// Starts the Command_pipe program and sends the INDEX record.
void OpenStatusPipe();
// Sends END and waits for the status program to end.
void CloseStatusPipe();
// Sends one record: the text (a newline added unless it has one) or, with
// no text, the number. Line breaks inside the text are sent as %0A and %0D,
// so every record stays one line. A program that has gone ends the pipe with one
// warning in the logs; the run goes on.
void SendStatus(int kind, const char* text, long number);
// Lists the applications as configuration lines into file, or, with none,
// as HTML into both logs.
void ListApplications(std::FILE* file);
