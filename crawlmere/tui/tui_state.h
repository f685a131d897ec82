#pragma once
// Program-wide state of the tui layer; gathered in core/program_state.h.
#include <csignal>
#include <cstdio>
#include <string>

// Pending user command: 0 none, 1 exit now, 2 restart the current URL,
// 3 interrupt the current piece of work.
extern int g_user_command_state;
// How many times a user interrupt has stopped a piece of work; lets the
// crawl loop see that a retrieval was cut short.
extern long g_interrupts_taken;
// 1 while display text or a screen change written by a status writer has not
// yet been flushed and refreshed.
extern int g_output_pending;
// The last progress line shown and its rounded figure; empty before any.
extern std::string g_progress_text;
extern double g_progress_shown;
// Monotonic time (microseconds) of the last flush of the display.
extern long long g_last_flush_us;
// Monotonic time (microseconds) before which ContinueProcessing does not look
// at the keyboard again.
extern long long g_key_poll_due_us;
// A key read while work was in progress and held for the next defined point
// of the crawl loop; -1 when none.
extern int g_held_key;

// Back to the state before OpenTerminal: no command pending, nothing held
// back. The console itself belongs to the session (core/session.h).
void ResetTuiState();
