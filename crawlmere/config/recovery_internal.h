#pragma once
// Pieces of the recovery writer exposed to its tests.
#include <string>

// Writes the text to path so that the old file stays whole until the new
// one is complete: a new owner-only temporary file in the same directory,
// flushed to disk, then renamed over path. False when any step failed (the
// temporary file is then removed).
bool ReplaceFileSafely(const std::string& path, const std::string& text);

// The next recovery file name: the checkpoint name (advancing the counter)
// when rotate is above 0, otherwise the quit name.
std::string NextRecoveryFileName(int rotate);

// The file a recovery file's cookies are kept in: its name with the
// extension replaced by ".cookies" (restart.cfg: restart.cookies).
std::string CookieFileBeside(const std::string& recovery_name, const std::string& extension);
