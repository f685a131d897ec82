#include "crawlmere/html/html_state.h"

#include <unistd.h>

IsmapLookahead g_ismap_lookahead;
std::string g_partial_file;
AdmittedTarget g_admitted_target;

namespace {

// An abort ends the program with exit() while a file may be half written;
// its temporary file must not stay in the mirror. Defined after
// g_partial_file, so it is destroyed first.
struct PartialFileRemover {
  ~PartialFileRemover() {
    if (!g_partial_file.empty()) ::unlink(g_partial_file.c_str());
  }
};
PartialFileRemover g_partial_file_remover;

}  // namespace

void ResetHtmlState() {
  g_ismap_lookahead = IsmapLookahead{};
  g_partial_file.clear();
  g_admitted_target = AdmittedTarget{};
}
