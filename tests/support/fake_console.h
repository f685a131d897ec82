#pragma once
// A console for unit tests: display text gathers in a string, keys come from
// a script, and the mode switches, clears and flushes are recorded. It is
// open from the start; once the script is used up the keyboard's input has
// ended, as at the end of a pipe.
#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/platform/console.h"

class FakeConsole : public Console {
 public:
  void Open() override { open_ = true; }
  void Close() override {
    if (open_) text_ += "\n\r";
    open_ = false;
    has_keyboard_ = false;
  }
  bool IsOpen() const override { return open_; }
  void Write(std::string_view text) override {
    if (open_) text_ += text;
  }
  void Flush() override { ++flushes_; }
  void FlushBuffered() override {}
  bool HasKeyboard() const override { return has_keyboard_; }
  int ReadKey(long) override {
    if (!has_keyboard_ || next_key_ >= keys_.size()) return kConsoleEndOfInput;
    return static_cast<unsigned char>(keys_[next_key_++]);
  }
  void DiscardTypedAhead() override {}
  void Clear() override { events_.push_back("clear"); }
  void SetEcho(bool on) override { events_.push_back(on ? "echo" : "noecho"); }
  void SetCharacterMode(bool on) override { events_.push_back(on ? "cbreak" : "nocbreak"); }
  void SetNewlineTranslation(bool on) override { events_.push_back(on ? "nl" : "nonl"); }

  // The keys typed from now on; after them the keyboard's input has ended.
  void Keys(std::string keys) {
    keys_ = std::move(keys);
    next_key_ = 0;
    has_keyboard_ = true;
  }
  // No keyboard at all.
  void NoKeyboard() { has_keyboard_ = false; }
  // Everything written since the last Take.
  std::string Take() {
    std::string text = text_.substr(taken_);
    taken_ = text_.size();
    return text;
  }
  const std::vector<std::string>& events() const { return events_; }
  int flushes() const { return flushes_; }

 private:
  bool open_ = true;
  bool has_keyboard_ = false;
  std::string keys_;
  std::size_t next_key_ = 0;
  std::string text_;
  std::size_t taken_ = 0;
  std::vector<std::string> events_;
  int flushes_ = 0;
};
