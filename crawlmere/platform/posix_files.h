/*
 * Overrides the MirrorFiles operations with POSIX versions. Checks and changes made by name report
 * success as a bool. CreateLocked and OpenRead instead return a std::FILE* stream, and SetMode
 * acts on an open stream rather than on a name. Replace takes the new text, a suffix for a
 * temporary name and the FileFacts to keep.
 */
#pragma once
// The mirror's files on the local file system (POSIX calls). Stateless;
// safe to share between threads.
#include "crawlmere/platform/mirror_files.h"

class PosixFiles : public MirrorFiles {
 public:
  bool Stat(const std::string& name, FileFacts* facts) override;
  bool Writable(const std::string& name) override;
  bool MakeDirectory(const std::string& name) override;
  std::FILE* CreateLocked(const std::string& name, mode_t mode) override;
  bool RemoveIfAbandoned(const std::string& name, mode_t mode) override;
  bool SetMode(std::FILE* file, mode_t mode) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& name) override;
  bool SetTimes(const std::string& name, std::time_t when) override;
  std::FILE* OpenRead(const std::string& name) override;
  bool Replace(const std::string& name, const std::string& text, const std::string& temp_suffix,
               const FileFacts& kept) override;
};
