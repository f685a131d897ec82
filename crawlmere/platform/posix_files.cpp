/*
 * Implements MirrorFiles with POSIX calls on paths as given. CreateLocked and RemoveIfAbandoned
 * work as a pair: a new file is held under flock while its stream is open, so a file of this user,
 * in the expected mode, that nobody locks was left by a run that ended. Replace writes a mkstemp
 * file beside the target and renames it over the name.
 */
#include "crawlmere/platform/posix_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

bool PosixFiles::Stat(const std::string& name, FileFacts* facts) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return false;
  if (facts != nullptr) {
    facts->is_directory = S_ISDIR(info.st_mode);
    facts->is_regular = S_ISREG(info.st_mode);
    facts->permissions = info.st_mode & 07777;
    facts->modified = info.st_mtime;
    facts->access_time = info.st_atim;
    facts->modification_time = info.st_mtim;
  }
  return true;
}

bool PosixFiles::Writable(const std::string& name) { return ::access(name.c_str(), W_OK) == 0; }

bool PosixFiles::MakeDirectory(const std::string& name) { return ::mkdir(name.c_str(), 0755) == 0; }

std::FILE* PosixFiles::CreateLocked(const std::string& name, mode_t mode) {
  // O_NOFOLLOW refuses a final symbolic link; the mode given is still narrowed by the umask.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  // If locking or fdopen fails, the file just made is removed again.
  std::FILE* file = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    const int saved = errno;
    ::close(fd);
    ::unlink(name.c_str());
    // EEXIST must mean only a taken name, so a later failure that happened to set it is reported
    // as EIO.
    errno = saved != EEXIST ? saved : EIO;
  }
  return file;
}

bool PosixFiles::RemoveIfAbandoned(const std::string& name, mode_t mode) {
  // O_NONBLOCK keeps open from waiting on a FIFO; the S_ISREG check below rejects anything but a
  // regular file.
  const int fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  // The lock succeeds only while no other open file holds it, which is what marks the file as
  // abandoned.
  bool abandoned = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                   (info.st_mode & 07777) == mode && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Removed only while the name still leads to the file that was checked.
  struct stat now;
  if (abandoned) {
    // Matching inode and device through lstat confirms the name was not swapped for another file
    // or a link between the checks and the unlink.
    abandoned = ::lstat(name.c_str(), &now) == 0 && now.st_ino == info.st_ino && now.st_dev == info.st_dev &&
                ::unlink(name.c_str()) == 0;
  }
  ::close(fd);
  return abandoned;
}

bool PosixFiles::SetMode(std::FILE* file, mode_t mode) { return ::fchmod(::fileno(file), mode) == 0; }

bool PosixFiles::Rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool PosixFiles::Remove(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool PosixFiles::SetTimes(const std::string& name, std::time_t when) {
  struct utimbuf times;
  times.actime = when;
  times.modtime = when;
  return ::utime(name.c_str(), &times) == 0;
}

std::FILE* PosixFiles::OpenRead(const std::string& name) { return std::fopen(name.c_str(), "rb"); }

bool PosixFiles::Replace(const std::string& name, const std::string& text, const std::string& temp_suffix,
                         const FileFacts& kept) {
  // mkstemp fills the six X characters and makes the file with mode 0600, which fchmod then
  // replaces with the kept permissions.
  std::string temp = name + temp_suffix + "XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    // Interrupted writes are retried; a zero-byte write counts as failure, so the loop cannot
    // spin.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ok = false;
    } else {
      done += static_cast<std::size_t>(put);
    }
  }
  if (ok && ::fchmod(fd, kept.permissions) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), name.c_str()) == 0) {
    const struct timespec times[2] = {kept.access_time, kept.modification_time};
    ::utimensat(AT_FDCWD, name.c_str(), times, 0);
    return true;
  }
  ::unlink(temp.c_str());
  return false;
}
