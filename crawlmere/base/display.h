#pragma once
// The display port: the status writers and the message box that every layer
// may call, written by whatever display the engine installs (the terminal,
// full screen or plain). With none installed they show nothing, so the
// layers below the terminal run and test without it.

enum DisplayKind : int { kDisplayPlain = -1, kDisplayError = 0, kDisplayLink = 1, kDisplayImage = 2, kDisplayMapLink = 3 };
enum MessageKind : int { kMessageInformation = 0, kMessageWarning = 1, kMessageError = 2 };

// The writers of one display; each is called only through the functions
// below, and all are set together.
struct Display {
  void (*show_status)(int kind, const char* text) = nullptr;
  void (*show_progress)(double percent) = nullptr;
  void (*show_size)(int mode, long bytes) = nullptr;
  void (*flush_pending_output)() = nullptr;
  int (*message_box)(const char* message, int kind) = nullptr;
};

// Installs the display the writers below go to, until the next call; kept
// across the resets of the program's state.
void SetDisplay(const Display& display);

// One status line labelled by kind (-1: plain line). Only displays: it never
// reads a key or waits, even while the user has paused the run.
void ShowStatus(int kind, const char* text);
void ShowProgress(double percent);
// Mode 0: running "Reading:" figure; mode 1: final "File size:" line.
void ShowSize(int mode, long bytes);
// Puts on the screen what the writers left pending; called before anything
// that may block.
void FlushPendingOutput();
// Draws the box, waits for a key when the run is interactive, erases the
// box. Returns the key, or -1 when nothing was waited for (and with no
// display installed).
int MessageBox(const char* message, int kind);
