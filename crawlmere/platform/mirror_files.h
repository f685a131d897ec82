#pragma once
// The mirror's files, the platform's side: the operations that look at,
// make, write, move and remove the files and directories of the local copy.
// Every name is a path as the caller made it; nothing here knows the
// mirror's layout.
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/types.h>

struct FileFacts {
  bool is_directory = false;
  bool is_regular = false;
  mode_t permissions = 0;  // the mode's permission bits (07777)
  std::time_t modified = 0;
  // The access and modification times to the nanosecond, for putting back.
  timespec access_time{};
  timespec modification_time{};
};

class MirrorFiles {
 public:
  virtual ~MirrorFiles() = default;
  // Facts about the file the name leads to (links followed): true when it
  // exists, with *facts filled when facts is not null.
  virtual bool Stat(const std::string& name, FileFacts* facts) = 0;
  // True when the file may be written by this process.
  virtual bool Writable(const std::string& name) = 0;
  // Makes one directory (mode 0755 less the umask); true when made, false
  // (errno kept) otherwise.
  virtual bool MakeDirectory(const std::string& name) = 0;
  // Creates name anew (never through a link, never an existing file) with
  // the given mode, locks it for this process and opens it for binary
  // writing: the stream, owned by the caller (closing it drops the lock),
  // or null with errno EEXIST when the name is taken, another errno when it
  // could not be made (nothing is left behind then).
  virtual std::FILE* CreateLocked(const std::string& name, mode_t mode) = 0;
  // Removes name when it is a file of this user in exactly the given mode
  // that nobody holds locked (a temporary file of a run that was killed);
  // true when it was removed.
  virtual bool RemoveIfAbandoned(const std::string& name, mode_t mode) = 0;
  // Gives the open file the permission bits; true when done.
  virtual bool SetMode(std::FILE* file, mode_t mode) = 0;
  // Moves from to to, replacing what to named; true when done.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Removes the name; true when done.
  virtual bool Remove(const std::string& name) = 0;
  // Sets the access and modification times; true when done.
  virtual bool SetTimes(const std::string& name, std::time_t when) = 0;
  // Opens the file for binary reading: the stream, owned by the caller, or
  // null (errno kept).
  virtual std::FILE* OpenRead(const std::string& name) = 0;
  // Replaces the file's whole content by text through a temporary file
  // beside it (name + temp_suffix + six characters that make it new), which
  // gets the permissions and the times in kept before it is renamed into
  // place; true when done, false with name untouched and no temporary file
  // left.
  virtual bool Replace(const std::string& name, const std::string& text, const std::string& temp_suffix,
                       const FileFacts& kept) = 0;
};
