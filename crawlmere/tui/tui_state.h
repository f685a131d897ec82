#pragma once
// Program-wide state of the tui layer; gathered in core/program_state.h.
#include <csignal>
#include <cstdio>

// 1 while the screen library holds the terminal in screen mode.
extern volatile std::sig_atomic_t g_curses_active;
// Where display text goes while a terminal is open; none when closed (the
// writers then write nothing). Tests may point it at a memory stream.
extern std::FILE* g_screen_out;
// Descriptor keys are read from; -1 when there is no keyboard. Tests may
// point it at a pipe.
extern int g_key_fd;
// Pending user command: 0 none, 1 exit now, 2 restart the current URL,
// 3 interrupt the current piece of work.
extern int g_user_command_state;

// Back to the state before OpenTerminal: no terminal, no keyboard, no
// command pending. Does not touch a terminal that is open.
void ResetTuiState();
