#pragma once
// The stream a response is spooled to. Small responses stay in memory; one
// that grows past the memory limit moves, unchanged and without its reader
// noticing, into an unnamed temporary file, so an endless body fills the
// disk's temporary space rather than the program's memory.
#include <cstddef>
#include <cstdio>

// Bytes a spool keeps in memory before it moves to a temporary file.
inline constexpr std::size_t kSpoolMemoryLimit = 1 << 20;

// A readable, writable, seekable stream that starts empty, or nullptr when
// none can be made. fclose releases everything it holds. memory_limit is
// for tests; the program uses the default.
std::FILE* OpenSpoolStream(std::size_t memory_limit = kSpoolMemoryLimit);

