#include "crawlmere/platform/curses_console.h"

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

int CursesConsole::CheckTerminal() {
  if (!isatty(STDOUT_FILENO)) return kOutputNotTerminal;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return kTermUnset;
  // Asked with an error slot, the library reports instead of ending the
  // process; the description is dropped again, Open reads its own.
  int error = 0;
  if (setupterm(term, STDOUT_FILENO, &error) != OK) return kTermUnknown;
  del_curterm(cur_term);
  return kTerminalUsable;
}

void CursesConsole::Open() {
  if (curses_active_) return;
  // Fully buffered: the flushes decide when text reaches the terminal, not
  // every line end.
  std::fflush(stdout);
  std::setvbuf(stdout, buffer_, _IOFBF, sizeof buffer_);
  // The screen library ends the process itself when the terminal type is
  // unknown.
  initscr();
  cbreak();
  noecho();
  nl();
  scrollok(stdscr, TRUE);
  scrollok(curscr, TRUE);
  curses_active_ = 1;
  out_ = stdout;
  key_fd_ = STDIN_FILENO;
  Clear();
  Flush();
  // What the library sends to clear this terminal, for the clears to come.
  const char* clear = tigetstr(const_cast<char*>("clear"));
  if (clear != nullptr && clear != reinterpret_cast<const char*>(-1)) clear_sequence_ = clear;
}

void CursesConsole::Close() {
  // Marks the console closed first, so a second call (say from an abort
  // arriving during the first) does nothing.
  const bool was_active = curses_active_ != 0;
  std::FILE* out = out_;
  curses_active_ = 0;
  out_ = nullptr;
  key_fd_ = -1;
  clear_sequence_.clear();
  // Text still buffered belongs before what ending screen mode writes.
  if (out != nullptr) std::fflush(out);
  if (was_active) endwin();
  if (out != nullptr) {
    std::fputs("\n\r", out);
    std::fflush(out);
  }
}

void CursesConsole::Write(std::string_view text) {
  if (out_ == nullptr) return;
  // The program has one thread: the stream needs no lock per write.
  fwrite_unlocked(text.data(), 1, text.size(), out_);
}

void CursesConsole::Flush() {
  if (out_ == nullptr) return;
  std::fflush(out_);
  const int fd = fileno(out_);
  if (fd >= 0 && sync_unsupported_ == 0 && fsync(fd) != 0 && (errno == EINVAL || errno == EROFS)) {
    sync_unsupported_ = 1;
  }
  // Display text does not go through the screen library, so only a change
  // made through it gives a refresh anything to write.
  if (curses_active_ && screen_touched_ != 0) {
    wrefresh(stdscr);
    screen_touched_ = 0;
  }
}

void CursesConsole::FlushBuffered() {
  if (out_ != nullptr) std::fflush(out_);
}

// Keys are read unbuffered, one byte at a time, so that select and the reads
// agree on what is waiting. A hung-up terminal counts as the end of input.
int CursesConsole::ReadKey(long timeout_us) {
  if (key_fd_ < 0) return kConsoleEndOfInput;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(key_fd_, &readable);
  timeval limit{timeout_us / 1000000, timeout_us % 1000000};
  const int n = select(key_fd_ + 1, &readable, nullptr, nullptr, &limit);
  if (n < 0 && errno == EINTR) return kConsoleInterrupted;
  if (n < 0) return kConsoleEndOfInput;
  if (n == 0) return kConsoleNoKey;
  unsigned char c = 0;
  const ssize_t got = read(key_fd_, &c, 1);
  if (got == 1) return c;
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return kConsoleInterrupted;
  return kConsoleEndOfInput;
}

void CursesConsole::DiscardTypedAhead() {
  if (key_fd_ >= 0 && isatty(key_fd_)) tcflush(key_fd_, TCIFLUSH);
}

void CursesConsole::Clear() {
  if (curses_active_ && !clear_sequence_.empty()) {
    // The library's picture stays a blank screen with the cursor at the top:
    // a clear would send just this text, and it goes out in order with the
    // display text, without a second write.
    Write(clear_sequence_);
  } else if (curses_active_) {
    wclear(stdscr);
    wmove(stdscr, 0, 0);
    screen_touched_ = 1;
  }
}

void CursesConsole::SetEcho(bool on) {
  if (curses_active_) on ? echo() : noecho();
}
void CursesConsole::SetCharacterMode(bool on) {
  if (curses_active_) on ? cbreak() : nocbreak();
}
void CursesConsole::SetNewlineTranslation(bool on) {
  if (curses_active_) on ? nl() : nonl();
}
