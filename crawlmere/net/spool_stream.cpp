/*
 * Backs a stdio stream with a Spool through fopencookie: the C library calls the four callbacks
 * for every read, write and seek, and calls SpoolClose at fclose. Bytes stay in the memory string
 * until a write would end past memory_limit. MoveToDisk then copies them into a temporary file,
 * and from there on fd is the only store. Each callback works at the Spool's own position, so no
 * descriptor offset is ever used.
 */
#include "crawlmere/net/spool_stream.h"

#include <fcntl.h>
#include <paths.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crawlmere/base/session_files.h"
#include "crawlmere/platform/mirror_files.h"

namespace {

// While fd is -1, memory.size() always equals size, because each write grows both to the same end;
// MoveToDisk relies on this when it copies the whole string.
struct Spool {
  std::string memory;
  std::size_t memory_limit = kSpoolMemoryLimit;
  int fd = -1;        // the temporary file once the spool has moved
  off64_t size = 0;   // bytes held
  off64_t position = 0;
};

// An unnamed file in the temporary directory, gone when its descriptor is
// closed; where unnamed files are not supported, a named one removed at once.
int OpenTemporaryFile() {
  // An unset or empty TMPDIR falls back to P_tmpdir.
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') directory = P_tmpdir;
  return SessionFiles().OpenUnnamed(directory);
}

bool WriteAll(int fd, const char* data, std::size_t size, off64_t offset) {
  // pwrite64 may write less than asked, so the loop goes on from where it stopped. It retries on
  // EINTR and treats a zero-byte write as failure, so it cannot spin.
  while (size > 0) {
    const ssize_t n = ::pwrite64(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool MoveToDisk(Spool* spool) {
  const int fd = OpenTemporaryFile();
  if (fd < 0) return false;
  if (!WriteAll(fd, spool->memory.data(), spool->memory.size(), 0)) {
    ::close(fd);
    return false;
  }
  spool->fd = fd;
  // Swapping with an empty string releases the buffer's capacity, which clear would keep.
  std::string().swap(spool->memory);
  return true;
}

ssize_t SpoolRead(void* cookie, char* buffer, std::size_t size) {
  auto* spool = static_cast<Spool*>(cookie);
  if (spool->position >= spool->size) return 0;
  const std::size_t available = static_cast<std::size_t>(spool->size - spool->position);
  // Clamped to what is held: with size 10 and position 7, a request for 8 bytes reads 3.
  if (size > available) size = available;
  if (spool->fd >= 0) {
    ssize_t n;
    do {
      n = ::pread64(spool->fd, buffer, size, spool->position);
    } while (n < 0 && errno == EINTR);
    if (n > 0) spool->position += n;
    return n;
  }
  std::memcpy(buffer, spool->memory.data() + spool->position, size);
  spool->position += static_cast<off64_t>(size);
  return static_cast<ssize_t>(size);
}

ssize_t SpoolWrite(void* cookie, const char* data, std::size_t size) {
  auto* spool = static_cast<Spool*>(cookie);
  const off64_t end = spool->position + static_cast<off64_t>(size);
  // The limit is checked against the write's end, not its length. With the default limit of
  // 1048576, a 1000-byte write at position 1048000 ends at 1049000, so the spool moves first. A
  // failed move leaves memory unchanged, and the write returns -1.
  if (spool->fd < 0 && static_cast<std::size_t>(end) > spool->memory_limit && !MoveToDisk(spool)) return -1;
  if (spool->fd >= 0) {
    if (!WriteAll(spool->fd, data, size, spool->position)) return -1;
  } else {
    // A write after a seek past the end zero-fills the gap through resize; on disk, pwrite64
    // leaves a gap that reads back as zeros.
    if (static_cast<std::size_t>(end) > spool->memory.size()) spool->memory.resize(static_cast<std::size_t>(end));
    std::memcpy(spool->memory.data() + spool->position, data, size);
  }
  spool->position = end;
  if (end > spool->size) spool->size = end;
  return static_cast<ssize_t>(size);
}

int SpoolSeek(void* cookie, off64_t* offset, int whence) {
  auto* spool = static_cast<Spool*>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? spool->position : spool->size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  const off64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  spool->position = target;
  *offset = target;
  return 0;
}

int SpoolClose(void* cookie) {
  auto* spool = static_cast<Spool*>(cookie);
  int result = 0;
  if (spool->fd >= 0) result = ::close(spool->fd);
  delete spool;
  return result;
}

}  // namespace

std::FILE* OpenSpoolStream(std::size_t memory_limit) {
  auto* spool = new (std::nothrow) Spool;
  if (spool == nullptr) return nullptr;
  spool->memory_limit = memory_limit;
  cookie_io_functions_t functions{SpoolRead, SpoolWrite, SpoolSeek, SpoolClose};
  std::FILE* stream = fopencookie(spool, "w+", functions);
  if (stream == nullptr) {
    // fopencookie failed, so SpoolClose will never run for this Spool and it must be freed here.
    delete spool;
    return nullptr;
  }
  return stream;
}
