#include "crawlmere/html/html_state.h"

#include <unistd.h>

#include <cstring>

#include "crawlmere/platform/posix_files.h"


std::string g_tag_text;
TagWordLetters g_tag_word_letters;
std::string g_title_text;
long g_no_comment_end_from = -1;
IsmapLookahead g_ismap_lookahead;
unsigned char g_signature_buffer[32];
std::string g_partial_file;
int g_new_file_mode = -1;
AdmittedTarget g_admitted_target;
std::vector<PendingLink> g_pending_links;
bool g_indexing_links = false;
FailedLinkIndex g_failed_link_index;

namespace {

// An abort ends the program with exit() while a file may be half written;
// its temporary file must not stay in the mirror. Defined after
// g_partial_file, so it is destroyed first. It runs among the static
// destructors, when the session and the files it names (a test's among
// them) may already be gone, so it removes through files of its own.
struct PartialFileRemover {
  ~PartialFileRemover() {
    if (!g_partial_file.empty()) PosixFiles().Remove(g_partial_file);
  }
};
PartialFileRemover g_partial_file_remover;

}  // namespace

void ResetHtmlState() {
  g_tag_text.clear();
  g_tag_word_letters = TagWordLetters{};
  g_title_text.clear();
  g_no_comment_end_from = -1;
  g_ismap_lookahead = IsmapLookahead{};
  g_partial_file.clear();
  g_new_file_mode = -1;
  std::memset(g_signature_buffer, 0xFF, sizeof g_signature_buffer);
  g_admitted_target = AdmittedTarget{};
  g_pending_links.clear();
  g_indexing_links = false;
  g_failed_link_index = FailedLinkIndex{};
}
