#pragma once
// Applications chosen by document kind or URL pattern, and the status pipe.
// Only this layer starts shells and pipes.
#include <cstdio>

#include "crawlmere/base/status_records.h"

struct UrlRecord;

enum ApplicationKind : int {
  kAppHtml = 1, kAppImage = 2, kAppMap = 3, kAppPipe = 4, kAppDefault = 5,
  kAppPattern = 7, kAppUrl = 8,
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
// SendStatus and the record kinds are the status record port's
// (base/status_records.h); InstallStatusPipe makes the status pipe its
// writer.
void InstallStatusPipe();
// Lists the applications as configuration lines into file, or, with none,
// as HTML into both logs.
void ListApplications(std::FILE* file);
