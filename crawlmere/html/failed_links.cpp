/*
 * Keeps the run's index of links in saved copies that point to documents not yet stored, and
 * rewrites them to absolute URLs when those documents never get stored. BeginLinkIndexing chooses
 * the copy's entry in the index. AddPendingLink then records a link position from the target held
 * in g_admitted_target, and ShiftPendingLinks keeps those positions right while the text is
 * edited. CommitPendingLinks adds the output's current position to them, so it has to run before
 * the text is written, and EndLinkIndexing stops the indexing. NoteUnstoredDocument collects the
 * targets that were not stored, and ExpandFailedLinksNow edits the copies that link to them.
 */
#include "crawlmere/html/failed_links.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "crawlmere/base/session.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/url/work_queues.h"
#include "crawlmere/html/document_scan.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/platform/mirror_files.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/url/url_record.h"

namespace {

// Replaces the bytes [from, to) of a copy by text; an empty text deletes them.
struct Edit {
  long from = 0;
  long to = 0;
  std::string text;
};

// The session's mirror files.
MirrorFiles* Files() { return g_session->files; }

bool FileExists(const std::string& name) { return Files()->Stat(name, nullptr); }

// The probe carries only NewFile; every queue kind from hypertext through map is asked.
bool WaitsInQueue(const std::string& new_file) {
  UrlRecord probe;
  probe.NewFile = new_file;
  for (int kind = kQueueHypertext; kind <= kQueueMap; ++kind) {
    if (IsQueued(kind, &probe) == 1) return true;
  }
  return false;
}

// Appends to out. It returns false when the file cannot be opened or a read fails, in which case
// out may hold part of the file.
bool ReadWhole(const std::string& name, std::string* out) {
  std::FILE* file = Files()->OpenRead(name);
  if (file == nullptr) return false;
  char buffer[8192];
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    if (got == 0) break;
    out->append(buffer, got);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// Applies the edits of one copy; returns how many were made.
long ExpandInFile(const std::string& name, std::vector<std::pair<const LinkSite*, const LinkTarget*>>& links,
                  const std::vector<std::string>& targets) {
  FileFacts before;
  // Only a regular file is edited; before keeps its permissions and times for Replace.
  if (!Files()->Stat(name, &before) || !before.is_regular) return 0;
  std::string text;
  if (!ReadWhole(name, &text)) return 0;
  std::vector<Edit> edits;
  for (size_t i = 0; i < links.size(); ++i) {
    const LinkSite& site = *links[i].first;
    const long size = static_cast<long>(text.size());
    if (site.offset < 0 || site.offset + site.length > size) continue;
    // The copy may have been saved again since: only the text written then
    // is replaced.
    const std::string written = RelativeLocalPathText(targets[i], name);
    const std::string_view found(text.data() + site.offset, static_cast<size_t>(site.length));
    if (found != written && found != ExpandedLinkText(written)) continue;
    // With RemoveRestricted, the whole attribute is deleted, but only when its recorded span
    // contains the value and lies inside the text; otherwise the value is replaced by the escaped
    // URL.
    const bool remove = g_settings.RemoveRestricted && site.attr_length > 0 && site.attr_offset <= site.offset &&
                        site.attr_offset + site.attr_length >= site.offset + site.length &&
                        site.attr_offset + site.attr_length <= size;
    if (remove) {
      edits.push_back({site.attr_offset, site.attr_offset + site.attr_length, std::string()});
    } else {
      edits.push_back({site.offset, site.offset + site.length, ExpandedLinkText(links[i].second->url)});
    }
  }
  if (edits.empty()) return 0;
  // Sorted by start, so an edit that begins inside the one before it is dropped. With [10,20) and
  // [15,25), only the first is made and made is 1.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
  std::string out;
  out.reserve(text.size());
  long at = 0;
  long made = 0;
  for (const Edit& edit : edits) {
    if (edit.from < at) continue;  // overlaps the edit before it
    out.append(text, static_cast<size_t>(at), static_cast<size_t>(edit.from - at));
    out += edit.text;
    at = edit.to;
    ++made;
  }
  out.append(text, static_cast<size_t>(at), std::string::npos);
  // Through a temporary file beside it, with the permissions and times the
  // copy had.
  return Files()->Replace(name, out, ".expand-", before) ? made : 0;
}

}  // namespace

// A copy indexed again right after its own entry reuses that entry; otherwise a new entry is
// appended. current_file stays -1 when there is no output, no document or ExpandFailedLinks is
// off.
void BeginLinkIndexing(DocumentScan* scan, FailedLinkIndex* link_index, const UrlRecord* document, std::FILE* output) {
  scan->pending_links.clear();
  g_admitted_target.valid = false;
  scan->indexing_links = g_settings.ExpandFailedLinks && output != nullptr && document != nullptr;
  scan->link_index = link_index;
  FailedLinkIndex& index = *link_index;
  index.current_file = -1;
  if (!scan->indexing_links) return;
  if (!index.files.empty() && index.files.back() == document->NewFile) {
    index.current_file = static_cast<int>(index.files.size()) - 1;
    return;
  }
  index.files.push_back(document->NewFile);
  index.current_file = static_cast<int>(index.files.size()) - 1;
}

void EndLinkIndexing(DocumentScan* scan) {
  scan->indexing_links = false;
  scan->pending_links.clear();
  g_admitted_target.valid = false;
}

// Bytes [from, to) became [from, new_to). Links wholly before from stay, links wholly at or after
// to move by new_to - to, and links overlapping the edit are dropped. With from=5, to=10,
// new_to=7, a link at 12 moves to 9.
void ShiftPendingLinks(DocumentScan* scan, size_t from, size_t to, size_t new_to) {
  if (scan->pending_links.empty()) return;
  std::vector<PendingLink> kept;
  kept.reserve(scan->pending_links.size());
  for (PendingLink& link : scan->pending_links) {
    if (link.pos + link.len <= from && (link.attr_len == 0 || link.attr_pos + link.attr_len <= from)) {
      kept.push_back(std::move(link));
    } else if (link.pos >= to && (link.attr_len == 0 || link.attr_pos >= to)) {
      link.pos = link.pos - to + new_to;
      if (link.attr_len != 0) link.attr_pos = link.attr_pos - to + new_to;
      kept.push_back(std::move(link));
    }
  }
  scan->pending_links.swap(kept);
}

void AddPendingLink(DocumentScan* scan, size_t pos, size_t len, size_t attr_pos, size_t attr_len) {
  // valid is cleared so that one held target yields at most one pending link.
  if (!scan->indexing_links || !g_admitted_target.valid) return;
  g_admitted_target.valid = false;
  PendingLink link;
  link.pos = pos;
  link.len = len;
  link.attr_pos = attr_pos;
  link.attr_len = attr_len;
  link.new_file = std::move(g_admitted_target.new_file);
  link.url = std::move(g_admitted_target.url);
  scan->pending_links.push_back(std::move(link));
}

void CommitPendingLinks(DocumentScan* scan, std::FILE* output) {
  // Links are only pending while indexing, which sets the index.
  if (scan->pending_links.empty() || scan->link_index == nullptr) return;
  FailedLinkIndex& index = *scan->link_index;
  // With no output or a failed ftell, base is -1 and the pending links are discarded.
  const long base = output != nullptr ? std::ftell(output) : -1;
  if (base >= 0 && index.current_file >= 0) {
    for (const PendingLink& link : scan->pending_links) {
      // operator[] creates the target on first use; the first URL recorded for a file is kept.
      LinkTarget& target = index.targets[link.new_file];
      if (target.url.empty()) target.url = link.url;
      LinkSite site;
      site.file = index.current_file;
      site.offset = base + static_cast<long>(link.pos);
      site.length = static_cast<int>(link.len);
      site.attr_offset = base + static_cast<long>(link.attr_pos);
      site.attr_length = static_cast<int>(link.attr_len);
      target.sites.push_back(site);
    }
  }
  scan->pending_links.clear();
}

// The same name may be recorded more than once; ExpandFailedLinksNow removes the duplicates.
void NoteUnstoredDocument(FailedLinkIndex* link_index, const UrlRecord* record) {
  if (!g_settings.ExpandFailedLinks || record == nullptr) return;
  FailedLinkIndex& index = *link_index;
  // Only a document that some saved copy links to can leave a dead link.
  if (index.targets.find(record->NewFile) == index.targets.end()) return;
  if (FileExists(record->NewFile)) return;
  index.failed.push_back(record->NewFile);
}

long ExpandFailedLinksNow(FailedLinkIndex* link_index) {
  FailedLinkIndex& index = *link_index;
  // Per saved copy, the links to rewrite in it.
  std::map<int, std::vector<std::pair<const LinkSite*, const LinkTarget*>>> by_file;
  std::map<int, std::vector<std::string>> target_names;
  // Sorted and deduplicated in a copy, so index.failed itself is not changed.
  std::vector<std::string> failed = index.failed;
  std::sort(failed.begin(), failed.end());
  failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
  for (const std::string& name : failed) {
    // Stored later through another path, or still to be fetched: the local
    // link serves.
    if (FileExists(name) || WaitsInQueue(name)) continue;
    auto found = index.targets.find(name);
    if (found == index.targets.end()) continue;
    for (const LinkSite& site : found->second.sites) {
      // These pointers point into index.targets, which this call does not change, so they stay
      // valid through ExpandInFile.
      by_file[site.file].push_back({&site, &found->second});
      target_names[site.file].push_back(name);
    }
  }
  long expanded = 0;
  for (auto& [file, links] : by_file) {
    if (file < 0 || static_cast<size_t>(file) >= index.files.size()) continue;
    expanded += ExpandInFile(index.files[static_cast<size_t>(file)], links, target_names[file]);
  }
  return expanded;
}

// Bytes up to 0x20, quotes, parentheses, backslash, angle brackets and 0x7F become %XX in
// upper-case hex; a space gives "%20" and '"' gives "%22". Bytes from 0x80 up pass unchanged.
std::string ExpandedLinkText(const std::string& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool escape = u <= 0x20 || c == '"' || c == '\'' || c == '(' || c == ')' || c == '\\' || c == '<' ||
                        c == '>' || u == 0x7F;
    if (!escape) {
      out.push_back(c);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 15]);
  }
  return out;
}
