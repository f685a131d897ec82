#pragma once
// The mirror's files for unit tests: every operation goes to the real file
// system (the test's temporary directory) and is written down, one line per
// call with the names relative to a root, so tests compare exactly what the
// program did to the mirror; one kind of operation can be made to fail.
#include <cerrno>
#include <string>
#include <vector>

#include "crawlmere/platform/mirror_files.h"
#include "crawlmere/platform/posix_files.h"

class RecordingFiles : public MirrorFiles {
 public:
  // Names under root are written without it.
  explicit RecordingFiles(std::string root) : root_(std::move(root) + "/") {}

  // Calls of this kind ("stat", "writable", "mkdir", "create", "abandoned",
  // "mode", "rename", "remove", "times", "read", "replace") fail with EACCES
  // without being made.
  void Fail(std::string kind) { failing_ = std::move(kind); }
  // One line per call: the kind and its names ("rename a b").
  const std::vector<std::string>& calls() const { return calls_; }

  bool Stat(const std::string& name, FileFacts* facts) override {
    return Note("stat", name) && real_.Stat(name, facts);
  }
  bool Writable(const std::string& name) override { return Note("writable", name) && real_.Writable(name); }
  bool MakeDirectory(const std::string& name) override {
    return Note("mkdir", name) && real_.MakeDirectory(name);
  }
  std::FILE* CreateLocked(const std::string& name, mode_t mode) override {
    return Note("create", name) ? real_.CreateLocked(name, mode) : nullptr;
  }
  bool RemoveIfAbandoned(const std::string& name, mode_t mode) override {
    return Note("abandoned", name) && real_.RemoveIfAbandoned(name, mode);
  }
  bool SetMode(std::FILE* file, mode_t mode) override { return Note("mode", "") && real_.SetMode(file, mode); }
  bool Rename(const std::string& from, const std::string& to) override {
    return Note("rename", from, to) && real_.Rename(from, to);
  }
  bool Remove(const std::string& name) override { return Note("remove", name) && real_.Remove(name); }
  bool SetTimes(const std::string& name, std::time_t when) override {
    return Note("times", name) && real_.SetTimes(name, when);
  }
  std::FILE* OpenRead(const std::string& name) override {
    return Note("read", name) ? real_.OpenRead(name) : nullptr;
  }
  bool Replace(const std::string& name, const std::string& text, const std::string& temp_suffix,
               const FileFacts& kept) override {
    return Note("replace", name) && real_.Replace(name, text, temp_suffix, kept);
  }

 private:
  // Writes the call down; false (errno EACCES) when its kind must fail.
  bool Note(const std::string& kind, const std::string& name, const std::string& other = std::string()) {
    std::string line = kind;
    if (!name.empty()) line += " " + Relative(name);
    if (!other.empty()) line += " " + Relative(other);
    calls_.push_back(line);
    if (kind != failing_) return true;
    errno = EACCES;
    return false;
  }
  std::string Relative(const std::string& name) const {
    return name.compare(0, root_.size(), root_) == 0 ? name.substr(root_.size()) : name;
  }

  PosixFiles real_;
  std::string root_;
  std::string failing_;
  std::vector<std::string> calls_;
};
