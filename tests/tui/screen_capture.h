#pragma once
// Test seam for the terminal: display text goes to a memory stream and keys
// come from a pipe, so writers, key commands and the line editor run without
// a screen. The screen library itself stays inactive.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crawlmere/tui/tui_state.h"

class ScreenCapture {
 public:
  ScreenCapture() {
    ResetTuiState();
    stream_ = open_memstream(&buffer_, &size_);
    g_screen_out = stream_;
  }
  ~ScreenCapture() {
    CloseKeys();
    g_screen_out = nullptr;
    std::fclose(stream_);
    std::free(buffer_);
    ResetTuiState();
  }
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // The keys typed from now on; after them the keyboard's input has ended.
  void Keys(const std::string& keys) {
    CloseKeys();
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    if (write(fds[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
    close(fds[1]);
    g_key_fd = fds[0];
  }

  // Everything written since the last Take.
  std::string Take() {
    std::fflush(stream_);
    std::string text(buffer_ + taken_, size_ - taken_);
    taken_ = size_;
    return text;
  }

 private:
  void CloseKeys() {
    if (g_key_fd >= 0) close(g_key_fd);
    g_key_fd = -1;
  }
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t taken_ = 0;
  std::FILE* stream_ = nullptr;
};
