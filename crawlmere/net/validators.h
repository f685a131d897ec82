#pragma once
// Cheap re-runs (Revalidate): the validators kept for the local copies of a
// mirror, the conditional request headers made from them, and the reading
// of a kept copy when the server answers "not modified".
#include <map>
#include <string>
#include <string_view>

struct UrlRecord;

// What is kept for one stored document: the entity tag its answer carried
// (empty when none) and its content type, which a "not modified" answer
// does not repeat.
struct KeptValidator {
  std::string etag;
  std::string content;
  bool operator==(const KeptValidator&) const = default;
};

// The validators of one mirror, by absolute URL. The file form is one
// document a line, "URL<TAB>ETag<TAB>content type<LF>", after a heading
// line; it is written whole under a temporary name and renamed into place,
// so a crash leaves the old file or the new one, never a mix.
class ValidatorStore {
 public:
  // Adds the entries of a file's text. A line that is not complete (no line
  // end: a torn file), has the wrong number of fields, or holds a value that
  // could not be kept is skipped. Returns the number of entries taken.
  int Parse(std::string_view text);
  // The file's text for the present entries.
  [[nodiscard]] std::string Serialize() const;
  // Replaces the entries by those of the file; false (store empty) when the
  // file cannot be read.
  bool Load(const std::string& path);
  // Writes the file safely (temporary name, flushed to disk, renamed);
  // false when it could not be written (the old file is then untouched).
  bool Save(const std::string& path) const;
  // Keeps the validators of url; an ETag that cannot be kept is dropped
  // (the entry keeps only the content type). False when the URL or the
  // content type cannot be kept at all (nothing stored, an old entry
  // removed).
  bool Put(const std::string& url, std::string_view etag, std::string_view content);
  [[nodiscard]] const KeptValidator* Find(const std::string& url) const;
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  // Changes since the last Load or Save.
  [[nodiscard]] long changes() const { return changes_; }

 private:
  std::map<std::string, KeptValidator> entries_;
  mutable long changes_ = 0;
};

// True when value is an entity tag that may be sent back in a header: the
// form W/"..." or "...", at most 1024 bytes, without control characters,
// blanks inside the quotes, or quotes other than the enclosing ones.
[[nodiscard]] bool IsKeepableEtag(std::string_view value);
// True when text may be one field of the file (not empty for a URL, no
// control characters, at most 8192 bytes).
[[nodiscard]] bool IsKeepableField(std::string_view text);

// ---- the run's store (in the net layer's state) ----

// The mirror's validator file: ".crawlmere-validators" in LocalPath; empty
// when nothing is stored.
[[nodiscard]] std::string ValidatorFileName();
// The header line ("If-None-Match: ...\r\n") that a request for the record
// carries in place of If-Modified-Since: with Revalidate, for a conditional
// request (FLAG_IF_MODIFIED and a local copy) whose copy has a kept ETag.
// Empty otherwise (If-Modified-Since alone then, as without Revalidate). Reads the store only, so the same record gives the same
// text whenever it is asked.
[[nodiscard]] std::string ConditionalHeaders(const UrlRecord* record);
// The response parser's hooks: a new answer for the record begins, and one
// of its header lines (the ETag is noted for the record).
void BeginAnswerValidators(const UrlRecord* record);
void NoteAnswerHeader(const UrlRecord* record, std::string_view line);
// The ETag of the record's last answer (empty when none or another
// record's answer was read since).
[[nodiscard]] std::string AnswerEtag(const UrlRecord* record);
// With Revalidate: keeps the validators of a copy just stored, or of a copy
// found unchanged (a new ETag replaces the old one). Saves the file now and
// then, so a crash loses little.
void KeepValidators(const UrlRecord* record, const std::string& etag);
// With Revalidate, for a "not modified" answer: the record's Stream becomes
// the kept copy (read from its start) and its Content the kept content type
// (or text/html for a copy named as hypertext), so that the copy is
// processed like the document and its links are followed. False (record
// unchanged) when the copy cannot be opened.
bool OpenKeptCopy(UrlRecord* record);
// Writes the store to the mirror when it changed; called at the end of a run.
void SaveValidators();
