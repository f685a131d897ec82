#pragma once
// The status record port: the records a run sends to the Command_pipe
// program as it goes, written by the applications layer once the program
// installs it at start; with none installed nothing is sent.

enum StatusRecordKind : int {
  kStatusUrl = 0, kStatusFile = 1, kStatusStatus = 2, kStatusSize = 3,
  kStatusDownloadTime = 4, kStatusHttp = 5, kStatusMeta = 6, kStatusLink = 7,
  kStatusInline = 8, kStatusIndex = 9, kStatusEnd = 10,
};

// Sends one record: the text (a newline added unless it has one) or, with
// no text, the number. Line breaks inside the text are sent as %0A and %0D,
// so every record stays one line. A program that has gone ends the pipe with one
// warning in the logs; the run goes on.
void SendStatus(int kind, const char* text, long number);

using StatusRecordSender = void (*)(int kind, const char* text, long number);
// Installs the sender SendStatus uses, until the next call; kept across the
// resets of the program's state.
void SetStatusRecordSender(StatusRecordSender sender);
