/*
 * Keeps, for each mirrored URL, the ETag and content type of its last answer. These are loaded
 * lazily from a tab-separated file in the local path and saved every kSaveEvery changes and at the
 * end of the run. During a request, ConditionalHeaders reads the store. BeginAnswerValidators and
 * NoteAnswerHeader capture the answer's ETag in g_net for the one record being answered.
 * KeepValidators then stores it, and on a 304 OpenKeptCopy swaps the record's stream for the local
 * copy.
 */
#include "crawlmere/net/validators.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "crawlmere/base/session.h"
#include "crawlmere/base/session_files.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

// Serialize writes this as the first line; Parse skips it like any line starting with '#'.
constexpr std::string_view kHeading = "# crawlmere validators 1\n";
constexpr const char* kFileName = ".crawlmere-validators";
constexpr std::size_t kEtagMax = 1024;
constexpr std::size_t kFieldMax = 8192;
// The store is written to the mirror after this many changes, so that a run
// that is killed loses the validators of a few documents at most.
constexpr long kSaveEvery = 64;

// Bytes of 0x80 and above are not control bytes here, so obs-text in an ETag passes.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Trailing CR and LF are also stripped, so a header line read with its line end still yields a
  // bare value.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Loads the mirror's store the first time it is needed in a run.
ValidatorStore& RunStore() {
  if (!g_net.validators_loaded) {
    // The flag is set before loading, so a missing or unreadable file is not retried on every
    // call.
    g_net.validators_loaded = true;
    const std::string path = ValidatorFileName();
    if (!path.empty()) g_net.validators.Load(path);
  }
  return g_net.validators;
}

// The store's key for a record: its URL, a directory URL and its index URL
// counting as one document (as in the visited table).
std::string StoreKey(const UrlRecord* record) {
  std::string url = UrlString(record);
  const std::string& index = g_settings.Index;
  if (!index.empty() && ascii::EndsWithNoCase(url, "/" + index)) url.erase(url.size() - index.size());
  return url;
}

bool Revalidating() { return g_settings.Revalidate && DstrLength(kDstrLocalPath) > 0; }

}  // namespace

bool IsKeepableEtag(std::string_view value) {
  if (value.size() > kEtagMax) return false;
  // W/"abc" is checked as "abc"; after stripping, a value shorter than two bytes cannot hold both
  // quotes.
  if (value.substr(0, 2) == "W/") value.remove_prefix(2);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  for (unsigned char c : value.substr(1, value.size() - 2)) {
    // RFC 9110 etagc: %x21 / %x23-7E / obs-text.
    if (IsControl(c) || c == ' ' || c == '"') return false;
  }
  return true;
}

bool IsKeepableField(std::string_view text) {
  if (text.size() > kFieldMax) return false;
  for (unsigned char c : text) {
    if (IsControl(c)) return false;
  }
  return true;
}

int ValidatorStore::Parse(std::string_view text) {
  int taken = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // torn: the last line was never finished
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) continue;
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    // Exactly three fields: a line with a fourth tab is skipped rather than split.
    if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos) continue;
    const std::string url(line.substr(0, tab1));
    std::string_view etag = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string_view content = line.substr(tab2 + 1);
    // A value that could not have been written is not read either.
    if (!etag.empty() && !IsKeepableEtag(etag)) continue;
    if (Put(url, etag, content)) ++taken;
  }
  return taken;
}

std::string ValidatorStore::Serialize() const {
  std::string text(kHeading);
  for (const auto& [url, kept] : entries_) {
    text += url;
    text += '\t';
    text += kept.etag;
    text += '\t';
    text += kept.content;
    text += '\n';
  }
  return text;
}

bool ValidatorStore::Load(const std::string& path) {
  // Cleared first, so a failed read leaves the store empty rather than holding stale entries.
  entries_.clear();
  changes_ = 0;
  std::FILE* file = SessionFiles().OpenRead(path);
  if (file == nullptr) return false;
  std::string text;
  char buffer[8192];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (!ok) return false;
  Parse(text);
  // The Put calls in Parse counted changes; a freshly loaded store has none to save.
  changes_ = 0;
  return true;
}

bool ValidatorStore::Save(const std::string& path) const {
  const std::string temporary = path + ".new";
  MirrorFiles& files = SessionFiles();
  std::FILE* file = files.CreateOrEmpty(temporary, 0644);
  if (file == nullptr) return false;
  const std::string text = Serialize();
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = ok && files.Sync(file);
  // fclose runs even when the write or sync failed, and its failure alone also fails the save.
  ok = (std::fclose(file) == 0) && ok;
  if (!ok || !files.Rename(temporary, path)) {
    files.Remove(temporary);
    return false;
  }
  // changes_ is mutable so that this const method can reset it.
  changes_ = 0;
  return true;
}

bool ValidatorStore::Put(const std::string& url, std::string_view etag, std::string_view content) {
  if (url.empty() || !IsKeepableField(url) || !IsKeepableField(content) || url.find('\t') != std::string::npos ||
      content.find('\t') != std::string_view::npos) {
    // A rejected value also removes any old entry; only an actual removal counts as a change.
    if (entries_.erase(url) > 0) ++changes_;
    return false;
  }
  KeptValidator kept;
  if (IsKeepableEtag(etag)) kept.etag = etag;
  kept.content = content;
  auto [it, added] = entries_.try_emplace(url, kept);
  if (!added) {
    // Storing an identical entry counts no change, so repeated runs over unchanged pages do not
    // trigger saves.
    if (it->second == kept) return true;
    it->second = std::move(kept);
  }
  ++changes_;
  return true;
}

const KeptValidator* ValidatorStore::Find(const std::string& url) const {
  auto it = entries_.find(url);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string ValidatorFileName() {
  if (DstrLength(kDstrLocalPath) == 0) return std::string();
  std::string path = DstrText(kDstrLocalPath);
  if (path.back() != '/') path += '/';
  return path + kFileName;
}

std::string ConditionalHeaders(const UrlRecord* record) {
  // A conditional request needs Revalidate, a local path, an earlier copy time (OldTime > 0) and
  // FLAG_IF_MODIFIED.
  if (!Revalidating() || record->OldTime <= 0 || (record->Flags & FLAG_IF_MODIFIED) == 0) return std::string();
  const KeptValidator* kept = RunStore().Find(StoreKey(record));
  if (kept == nullptr || kept->etag.empty()) return std::string();
  return "If-None-Match: " + kept->etag + "\r\n";
}

void BeginAnswerValidators(const UrlRecord* record) {
  g_net.answer_record = record;
  g_net.answer_etag.clear();
}

void NoteAnswerHeader(const UrlRecord* record, std::string_view line) {
  // Only the record whose answer began is noted, and a later ETag line replaces an earlier one;
  // "etag:" is five bytes, hence substr(5).
  if (!g_settings.Revalidate || record != g_net.answer_record || !ascii::StartsWithNoCase(line, "etag:")) return;
  g_net.answer_etag = TrimBlanks(line.substr(5));
}

std::string AnswerEtag(const UrlRecord* record) {
  return record == g_net.answer_record ? g_net.answer_etag : std::string();
}

void KeepValidators(const UrlRecord* record, const std::string& etag) {
  if (!Revalidating()) return;
  ValidatorStore& store = RunStore();
  const std::string url = StoreKey(record);
  if (record->Status == 304) {
    const KeptValidator* kept = store.Find(url);
    // A 304 does not repeat the content type, so the stored one is kept when there is one.
    const std::string content = kept != nullptr ? kept->content : std::string(record->Content);
    // The answer's ETag wins; when the 304 carried none, the old ETag is kept.
    store.Put(url, etag.empty() && kept != nullptr ? std::string_view(kept->etag) : std::string_view(etag), content);
  } else {
    store.Put(url, etag, record->Content != nullptr ? record->Content : "");
  }
  // Saving resets changes(), so this writes about once per 64 changes.
  if (store.changes() >= kSaveEvery) store.Save(ValidatorFileName());
}

bool OpenKeptCopy(UrlRecord* record) {
  if (!Revalidating()) return false;
  std::FILE* copy = g_session->files->OpenRead(record->NewFile);
  if (copy == nullptr) return false;
  // The old stream is closed before being replaced, so the record never holds two.
  if (record->Stream != nullptr) std::fclose(record->Stream);
  record->Stream = copy;
  const KeptValidator* kept = RunStore().Find(StoreKey(record));
  std::string content;
  if (kept != nullptr) {
    content = kept->content;
  } else if (FileTypeGroup(record->NewFile.c_str()) == 0) {
    content = "text/html";
  }
  // The type is interned in kTableContentTypes so that record->Content points at table-owned text,
  // not at the local string that dies here.
  const TableEntry* entry = TableFind(kTableContentTypes, content.c_str(), 1);
  if (entry == nullptr) {
    TableInsert(kTableContentTypes, content.c_str(), nullptr, 1);
    entry = TableFind(kTableContentTypes, content.c_str(), 1);
  }
  record->Content = entry != nullptr ? entry->KeyText() : "";
  return true;
}

void SaveValidators() {
  // Nothing is written when the store was never loaded in this run.
  if (!g_net.validators_loaded || g_net.validators.changes() == 0) return;
  const std::string path = ValidatorFileName();
  if (!path.empty()) g_net.validators.Save(path);
}
