// moxcode: prints the Base64 form of "user:password" for the Authorize and
// Proxy-Authorize lines of crawlmere configuration files.
//
// Input of any length is accepted and encoded whole: the texts live in
// growable strings instead of fixed buffers.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "moxcode/moxcode_state.h"
#include "shared/base64.h"

volatile std::sig_atomic_t g_password_tty = -1;
struct termios g_saved_tty_modes;

void ResetMoxcodeState() {
  g_password_tty = -1;
  std::memset(&g_saved_tty_modes, 0, sizeof g_saved_tty_modes);
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Gives the terminal its echo back, then lets the signal act as it would.
void RestoreEchoAndStop(int signal_number) {
  const int fd = g_password_tty;
  if (fd >= 0) tcsetattr(fd, TCSAFLUSH, &g_saved_tty_modes);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void SetStopHandlers(void (*handler)(int)) {
  for (int s : kStopSignals) std::signal(s, handler);
}

void WriteAll(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ReadLineFromDescriptor(int fd, std::string* line) {
  for (;;) {
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n' || c == '\r') return;
    line->push_back(c);
  }
}

void ReadLineFromStdin(std::string* line) {
  for (int c = std::getchar(); c != EOF && c != '\n' && c != '\r'; c = std::getchar())
    line->push_back(static_cast<char>(c));
}

// Reads standard input up to the first newline or carriage return, which is
// read and dropped; end of input ends the text.
void ReadUserName(std::string* name) {
  name->clear();
  ReadLineFromStdin(name);
}

// Shows prompt and reads one line from the controlling terminal with echo
// off, as the system's password reader does; without a controlling terminal
// the prompt goes to standard error and the line comes from standard input.
// The line end is not kept. Echo comes back even when a signal stops the
// program meanwhile.
void ReadPassword(const char* prompt, std::string* password) {
  password->clear();
  password->reserve(256);
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    // No controlling terminal: prompt on standard error, read standard input.
    std::fflush(stdout);
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    ReadLineFromStdin(password);
    return;
  }
  std::fflush(stdout);
  struct termios modes;
  const bool echo_off = tcgetattr(tty, &modes) == 0;
  if (echo_off) {
    g_saved_tty_modes = modes;
    SetStopHandlers(RestoreEchoAndStop);
    g_password_tty = tty;
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // Typed-ahead input is discarded: it was shown, so it cannot be secret.
    tcsetattr(tty, TCSAFLUSH, &modes);
  }
  WriteAll(tty, prompt);
  ReadLineFromDescriptor(tty, password);
  if (echo_off) {
    tcsetattr(tty, TCSAFLUSH, &g_saved_tty_modes);
    g_password_tty = -1;
    SetStopHandlers(SIG_DFL);
    // The Enter key was not echoed; end the prompt's line for it.
    WriteAll(tty, "\n");
  }
  close(tty);
}

}  // namespace

int main() {
  std::fputs("Moxcode 1.0: Base64 encoding for Basic WWW-Authentication\n", stdout);
  std::fputs("Paste the encoded text after the realm of an Authorize or\n", stdout);
  std::fputs("Proxy-Authorize line of a crawlmere configuration file.\n", stdout);
  std::fputs("\n", stdout);

  std::string credential;
  std::fputs("Enter user name: ", stdout);
  std::fflush(stdout);
  ReadUserName(&credential);
  credential += ':';

  std::string password;
  ReadPassword("Enter password: ", &password);
  credential += password;

  const std::string encoded = Base64Encode(credential);
  std::fputs("  base64 encoded: ", stdout);
  std::fputs(encoded.c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);

  // Leave no copy of the password in memory handed back to the allocator.
  explicit_bzero(password.data(), password.size());
  explicit_bzero(credential.data(), credential.size());
  return 0;
}
