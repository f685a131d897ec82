#pragma once
// Program-wide state of moxcode: what the signal handlers need to give the
// terminal its echo back when the program is stopped at the password prompt.
#include <csignal>
#include <termios.h>

// The terminal whose echo is off while the password is typed; -1 when none.
extern volatile std::sig_atomic_t g_password_tty;
// Its modes before echo was turned off.
extern struct termios g_saved_tty_modes;

void ResetMoxcodeState();
