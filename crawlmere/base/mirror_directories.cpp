#include "crawlmere/base/mirror_directories.h"

#include <cstddef>
#include <string>
#include <vector>

#include "crawlmere/base/display.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/platform/mirror_files.h"

int MakeDirectories(MirrorFiles& files, const char* file_name) {
  if (DstrLength(kDstrLocalPath) == 0 || file_name == nullptr) return 0;
  const std::string name(file_name);
  // The directories on the way, shortest first.
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] == '/') ends.push_back(i);
  }
  // When the deepest directory exists, so do all above it: most saves go to
  // a directory made earlier and need one look, not one per level.
  std::size_t missing = ends.size();
  while (missing > 0) {
    if (files.Stat(name.substr(0, ends[missing - 1]), nullptr)) break;
    --missing;
  }
  for (std::size_t level = missing; level < ends.size(); ++level) {
    const std::string directory = name.substr(0, ends[level]);
    if (!files.MakeDirectory(directory)) {
      ShowStatus(kDisplayPlain, ("Error making directory: " + directory + "\n").c_str());
      LogWrite(kLogLocal, "Error making directory %s<BR>\n", directory.c_str());
      return -1;
    }
  }
  return 0;
}
