#pragma once
// Program-wide state of the tui layer; gathered in core/program_state.h.
#include <csignal>
#include <cstdio>
#include <string>

// 1 while the screen library holds the terminal in screen mode.
extern volatile std::sig_atomic_t g_curses_active;
// 1 in plain mode: no terminal, the report goes out as plain lines.
extern int g_plain_output;
// Where display text goes while a terminal is open; none when closed (the
// writers then write nothing). Tests may point it at a memory stream.
extern std::FILE* g_screen_out;
// Descriptor keys are read from; -1 when there is no keyboard. Tests may
// point it at a pipe.
extern int g_key_fd;
// Pending user command: 0 none, 1 exit now, 2 restart the current URL,
// 3 interrupt the current piece of work.
extern int g_user_command_state;
// How many times a user interrupt has stopped a piece of work; lets the
// crawl loop see that a retrieval was cut short.
extern long g_interrupts_taken;
// 1 while display text or a screen change written by a status writer has not
// yet been flushed and refreshed.
extern int g_output_pending;
// 1 when the standard screen was changed (cleared, cursor moved, a line
// cleared) since its last refresh; a refresh without a change writes nothing.
extern int g_screen_touched;
// 1 once syncing the display's descriptor failed as unsupported (a terminal
// or a pipe): flushes then stop asking.
extern int g_screen_sync_unsupported;
// What the screen library sends to clear the terminal, read after its first
// clear; empty before (and for a terminal without the capability).
extern std::string g_clear_sequence;
// The last progress line shown and its rounded figure; empty before any.
extern std::string g_progress_text;
extern double g_progress_shown;
// Monotonic time (microseconds) of the last flush of the display.
extern long long g_last_flush_us;
// Monotonic time (microseconds) before which ContinueProcessing does not look
// at the keyboard again.
extern long long g_key_poll_due_us;
// Buffer of standard output while the terminal is open, so that the status
// lines of a page reach the terminal in a few writes instead of one each.
extern char g_screen_buffer[1 << 16];

// Back to the state before OpenTerminal: no terminal, no keyboard, no
// command pending. Does not touch a terminal that is open.
void ResetTuiState();
