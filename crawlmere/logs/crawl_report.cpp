/*
 * Records each finished document as one tab-separated line in a records file beside the HTML logs,
 * then reads that file back at the end of a crawl to write a JSON report and an HTML page.
 * ReportNoteDocument opens the records file on first use and appends encoded lines.
 * WriteCrawlReport flushes it and the remote log, reads the records once for totals, and has
 * CollectFailures join failed and refused documents to their referrers from the remote log.
 * WriteJson and WriteHtml then each read the records again and write through a temporary file that
 * is renamed into place. g_report holds the shared state: the records stream and name, a flag that
 * stops further writes after an open fails, hashes of refused URLs, and the pending title.
 */
#include "crawlmere/logs/crawl_report.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crawlmere/base/settings.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/session_files.h"
#include "crawlmere/logs/crawl_report_internal.h"
#include "crawlmere/logs/crawl_report_page.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/logs/logs_state.h"
#include "crawlmere/platform/mirror_files.h"

// Process-wide report state; records stays null until the first document is noted or the report is
// written.
ReportState g_report;

namespace {

constexpr const char* kRecordsName = "report.records";
constexpr const char* kJsonName = "report.json";
constexpr const char* kHtmlName = "report.html";
// Fields of one record: outcome, status, size, depth, milliseconds, then the seven texts
// EncodeReportRecord writes (1 + 4 + 7).
constexpr int kFieldCount = 12;
// Referrers listed for one failed document: enough to find the pages to
// mend without letting one link on every page fill the report.
constexpr size_t kMaxReferrers = 50;
// Distinct types and reasons the page names; the rest share one entry.
constexpr size_t kMaxNames = 250;

// Escapes the characters that would break the record layout, so a field never holds the tab
// separator or the newline that ends a record; UnescapeField reverses it.
void AppendEscapedField(std::string* out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out->append("\\\\"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      default: out->push_back(c);
    }
  }
}

// A backslash takes the character after it, turning t, n and r back into control characters and
// keeping any other, so two backslashes give one.
std::string UnescapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    // Text up to the next backslash is copied as it is, a run at a time.
    const size_t slash = text.find('\\');
    // A trailing backslash with nothing after it is copied literally along with the rest.
    if (slash == std::string_view::npos || slash + 1 == text.size()) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, slash));
    const char next = text[slash + 1];
    out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next);
    text.remove_prefix(slash + 2);
  }
}

// Parses a whole field as a decimal long: false for an empty field, one over 20 characters (the
// buffer holds 24), or any text left after the digits, so "12x" fails.
bool ParseLong(std::string_view text, long* value) {
  if (text.empty() || text.size() > 20) return false;
  char buffer[24];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  char* end = nullptr;
  *value = std::strtol(buffer, &end, 10);
  return end == buffer + text.size();
}

// The directory of the logs, with its final "/" ("" for the working
// directory); false when neither HTML log has a name.
bool ReportDirectory(std::string* directory) {
  // The local log's name is preferred; the remote one is used only when the local has none.
  const std::string* name = &g_log_channels[kLogLocal].name;
  if (name->empty()) name = &g_log_channels[kLogRemote].name;
  if (name->empty()) return false;
  const size_t slash = name->rfind('/');
  *directory = slash == std::string::npos ? std::string() : name->substr(0, slash + 1);
  return true;
}

// How the page reaches the local copies: the local names are relative to
// LocalPath, which is the logs' own directory unless the log names say
// otherwise. Empty when nothing is stored.
std::string CopiesReference() {
  const char* local_path = DstrText(kDstrLocalPath);
  if (local_path == nullptr || *local_path == '\0') return std::string();
  std::string directory;
  if (ReportDirectory(&directory)) {
    std::string base = local_path;
    // The slash is added so "logs" and "logs/" both compare equal to the directory.
    if (base.back() != '/') base.push_back('/');
    if (base == directory || (directory.empty() && base == "./")) return ".";
  }
  if (local_path[0] == '/') return std::string("file://") + local_path;
  return std::string();
}

std::string BaseName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Undoes the log's escaping of a text between tags or in an attribute.
std::string UnescapeLogText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.substr(0, 4) == "&lt;") {
      out.push_back('<');
      i += 3;
    } else if (rest.substr(0, 4) == "&gt;") {
      out.push_back('>');
      i += 3;
    } else if (rest.substr(0, 6) == "&quot;") {
      out.push_back('"');
      i += 5;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A small table of distinct texts (types, reasons) by index.
class NameTable {
 public:
  // Gives each distinct text the index of its first appearance, counting up from 0, so equal texts
  // always share one index.
  size_t Index(const std::string& text) {
    auto found = index_.find(text);
    if (found != index_.end()) return found->second;
    if (names_.size() >= kMaxNames) return Index("(other)");
    index_.emplace(text, names_.size());
    names_.push_back(text);
    return names_.size() - 1;
  }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::string> names_;
};

// One failed or refused document and the pages that link to it.
struct Failure {
  std::string url, local, reason;
  int status = 0;
  // Set from the record by CollectFailures; the default is only for a default-built Failure.
  char outcome = kReportFailed;
  // The record's own referrer comes first, then referrers from the remote log, at most
  // kMaxReferrers and without repeating a local name.
  std::vector<std::pair<std::string, std::string>> referrers;  // (local, url)
};

// Counts per outcome; documents counts every record, whatever its outcome.
struct Totals {
  long stored = 0, unchanged = 0, failed = 0, refused = 0, outside = 0, checked = 0, moved = 0, other = 0;
  double bytes = 0;
  long documents = 0;
};

void Count(const ReportRecord& r, Totals* totals) {
  ++totals->documents;
  switch (r.outcome) {
    case kReportStored: ++totals->stored; break;
    case kReportUnchanged: ++totals->unchanged; break;
    case kReportChecked: ++totals->checked; break;
    case kReportFailed: ++totals->failed; break;
    case kReportRefused: ++totals->refused; break;
    case kReportOutside: ++totals->outside; break;
    case kReportMoved: ++totals->moved; break;
    default: ++totals->other; break;
  }
  // Sizes of refused and outside documents, and sizes of zero or less, add nothing to bytes.
  if (r.size > 0 && r.outcome != kReportRefused && r.outcome != kReportOutside) totals->bytes += r.size;
}

// Same mapping as Count, so every outcome that Count sends to other is written as "other".
const char* OutcomeWord(char outcome) {
  switch (outcome) {
    case kReportStored: return "stored";
    case kReportUnchanged: return "unchanged";
    case kReportChecked: return "checked";
    case kReportFailed: return "failed";
    case kReportRefused: return "refused";
    case kReportOutside: return "outside";
    case kReportMoved: return "moved";
    default: return "other";
  }
}

// Length of the text both share at the start, kept on a UTF-8 boundary so
// that the rest stays a valid text of its own.
size_t SharedPrefix(const std::string& a, const std::string& b) {
  size_t n = 0;
  const size_t limit = a.size() < b.size() ? a.size() : b.size();
  while (n < limit && a[n] == b[n]) ++n;
  while (n > 0 && n < b.size() && (static_cast<unsigned char>(b[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Owns a FILE* for the length of one function.
struct FileCloser {
  std::FILE* file;
  ~FileCloser() {
    if (file != nullptr) std::fclose(file);
  }
};

// Reads every record of the file, in order. False when it cannot be read.
template <typename Visit>
bool ForEachRecord(const std::string& name, Visit visit) {
  FileCloser in{SessionFiles().Open(name, "r")};
  if (in.file == nullptr) return false;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  ReportRecord record;
  // getline returns -1 at end of file or on error, which ends the loop.
  while ((length = getline(&line, &capacity, in.file)) > 0) {
    std::string_view text(line, static_cast<size_t>(length));
    if (text.back() != '\n') break;  // a record still being written
    text.remove_suffix(1);
    if (DecodeReportRecord(text, &record)) visit(record);
  }
  std::free(line);
  return true;
}

// The failed and refused documents, keyed by their escaped local names as
// the remote log writes them, with their referrers found in that log.
std::vector<Failure> CollectFailures(const std::string& records_name) {
  std::vector<Failure> failures;
  ForEachRecord(records_name, [&](const ReportRecord& r) {
    if (r.outcome != kReportFailed && r.outcome != kReportRefused) return;
    Failure f{r.url, r.local, r.reason, r.status, r.outcome, {}};
    if (!r.referrer_local.empty() || !r.referrer_url.empty()) f.referrers.emplace_back(r.referrer_local, r.referrer_url);
    failures.push_back(std::move(f));
  });
  if (failures.empty()) return failures;
  std::unordered_map<std::string, std::vector<size_t>> by_local;
  for (size_t i = 0; i < failures.size(); ++i) {
    // Several failures can share one local name, hence a list of indexes; failures without a local
    // name keep only the referrer in their record.
    if (!failures[i].local.empty()) by_local[HtmlEscape(failures[i].local)].push_back(i);
  }
  const std::string& remote = g_log_channels[kLogRemote].name;
  FileCloser in{remote.empty() ? nullptr : SessionFiles().Open(remote, "r")};
  if (in.file == nullptr) return failures;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  std::string entry_local, entry_url, target;
  while ((length = getline(&line, &capacity, in.file)) > 0) {
    const std::string_view text(line, static_cast<size_t>(length));
    // A heading line updates the current page and is not itself a link.
    if (RemoteLogEntryName(text, &entry_local, &entry_url)) continue;
    // Link lines seen before the first heading are skipped because no page is current yet.
    if (entry_local.empty() || !RemoteLogLinkName(text, &target)) continue;
    auto found = by_local.find(target);
    if (found == by_local.end()) continue;
    // The referrer is stored unescaped, while lookups use the escaped form the log writes.
    const std::string referrer_local = UnescapeLogText(entry_local);
    for (size_t index : found->second) {
      auto& list = failures[index].referrers;
      bool known = false;
      // Linear check by local name; the list never grows past kMaxReferrers.
      for (const auto& r : list) known = known || r.first == referrer_local;
      if (!known && list.size() < kMaxReferrers) list.emplace_back(referrer_local, UnescapeLogText(entry_url));
    }
  }
  std::free(line);
  return failures;
}

// Writes the "failures" member; the comma comes before every item except the first, so the array
// never has a trailing comma.
void WriteFailuresJson(std::FILE* out, const std::vector<Failure>& failures) {
  std::fputs("\"failures\":[", out);
  for (size_t i = 0; i < failures.size(); ++i) {
    const Failure& f = failures[i];
    std::fprintf(out, "%s\n{\"url\":%s,\"local\":%s,\"status\":%d,\"outcome\":\"%s\",\"reason\":%s,\"referrers\":[",
                 i == 0 ? "" : ",", JsonString(f.url).c_str(), JsonString(f.local).c_str(), f.status,
                 OutcomeWord(f.outcome), JsonString(f.reason).c_str());
    for (size_t j = 0; j < f.referrers.size(); ++j) {
      std::fprintf(out, "%s{\"local\":%s,\"url\":%s}", j == 0 ? "" : ",", JsonString(f.referrers[j].first).c_str(),
                   JsonString(f.referrers[j].second).c_str());
    }
    std::fputs("]}", out);
  }
  std::fputs("]", out);
}

void WriteSummaryJson(std::FILE* out, const Totals& t, const ReportRunFigures& figures) {
  // seconds is zero when the end is not after the start, and the rate then equals the finished
  // count.
  const double seconds = figures.end_time > figures.start_time ? figures.end_time - figures.start_time : 0;
  // Refused, outside and other documents do not count as finished; example: 90 finished over 30
  // seconds gives 3.00 per second.
  const long finished = t.stored + t.unchanged + t.checked + t.failed + t.moved;
  std::fprintf(out,
               "\"summary\":{\"documents\":%ld,\"stored\":%ld,\"unchanged\":%ld,\"failed\":%ld,\"refused\":%ld,"
               "\"outside\":%ld,\"checked\":%ld,\"moved\":%ld,\"other\":%ld,\"bytes\":%.0f,\"seconds\":%.0f,"
               "\"documents_per_second\":%.2f,\"servers\":%.0f,\"start\":%.0f,\"end\":%.0f,\"linkchecking\":%s}",
               t.documents, t.stored, t.unchanged, t.failed, t.refused, t.outside, t.checked, t.moved, t.other, t.bytes,
               seconds, seconds > 0 ? finished / seconds : static_cast<double>(finished), figures.servers,
               figures.start_time, figures.end_time, figures.linkchecking ? "true" : "false");
}

// Writes into a temporary name and renames it over the old file, so that a
// reader never sees half a report.
class ReplacingFile {
 public:
  // The temporary file opens at construction; if Commit is never called, the destructor closes and
  // deletes it, leaving any older report in place.
  explicit ReplacingFile(std::string name) : name_(std::move(name)), temporary_(name_ + ".tmp") {
    file_ = SessionFiles().Open(temporary_, "w");
  }
  ~ReplacingFile() {
    if (file_ != nullptr) {
      std::fclose(file_);
      SessionFiles().Remove(temporary_);
    }
  }
  std::FILE* file() const { return file_; }
  // Call only when file() is non-null. A stream error, a failed close or a failed rename deletes
  // the temporary file and returns false; file_ is null afterwards either way, so the destructor
  // does nothing more.
  bool Commit() {
    const bool ok = std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (ok && closed && SessionFiles().Rename(temporary_, name_)) return true;
    SessionFiles().Remove(temporary_);
    return false;
  }

 private:
  std::string name_, temporary_;
  std::FILE* file_ = nullptr;
};

bool WriteJson(const std::string& name, const std::string& records, const Totals& totals,
               const std::vector<Failure>& failures, const ReportRunFigures& figures) {
  // The member order is fixed: version, complete, summary, failures, then one object per decoded
  // record from a fresh read of the records file.
  ReplacingFile json(name);
  std::FILE* out = json.file();
  // Nothing is written and the old report stays when the temporary file cannot be opened.
  if (out == nullptr) return false;
  std::fprintf(out, "{\"version\":1,\"complete\":%s,\n", figures.complete ? "true" : "false");
  WriteSummaryJson(out, totals, figures);
  std::fputs(",\n", out);
  WriteFailuresJson(out, failures);
  std::fputs(",\n\"documents\":[", out);
  bool first = true;
  ForEachRecord(records, [&](const ReportRecord& r) {
    std::fprintf(out,
                 "%s\n{\"url\":%s,\"local\":%s,\"outcome\":\"%s\",\"status\":%d,\"size\":%ld,\"depth\":%ld,"
                 "\"milliseconds\":%ld,\"type\":%s,\"referrer\":%s,\"referrer_local\":%s,\"reason\":%s,"
                 "\"title\":%s}",
                 first ? "" : ",", JsonString(r.url).c_str(), JsonString(r.local).c_str(), OutcomeWord(r.outcome),
                 r.status, r.size, r.depth, r.milliseconds, JsonString(r.type).c_str(),
                 JsonString(r.referrer_url).c_str(), JsonString(r.referrer_local).c_str(),
                 JsonString(r.reason).c_str(), JsonString(r.title).c_str());
    first = false;
  });
  std::fputs("\n]}\n", out);
  return json.Commit();
}

// The page: the script renders the data, which is one compact JSON value
// inside a <script type="application/json"> element. Each document is an
// array [url prefix shared with the previous URL, rest of the URL, the same
// two for the local name, outcome, status, size, depth, milliseconds, type
// index, reason index, title].
bool WriteHtml(const std::string& name, const std::string& records, const Totals& totals,
               const std::vector<Failure>& failures, const ReportRunFigures& figures) {
  // Every text goes through JsonString, which escapes '<', '>' and '&', so no value can close the
  // script element that holds the data.
  ReplacingFile html(name);
  std::FILE* out = html.file();
  if (out == nullptr) return false;
  std::fputs(ReportPageHead(), out);
  // Only the log file names go into the page, which sits in the same directory as the logs.
  std::fprintf(out, "{\"version\":1,\"complete\":%s,\"remote_log\":%s,\"local_log\":%s,", figures.complete ? "true" : "false",
               JsonString(BaseName(g_log_channels[kLogRemote].name)).c_str(),
               JsonString(BaseName(g_log_channels[kLogLocal].name)).c_str());
  const std::string copies = CopiesReference();
  // copies becomes JSON null when CopiesReference finds no way to reach the stored copies.
  std::fprintf(out, "\"copies\":%s,", copies.empty() ? "null" : JsonString(copies).c_str());
  WriteSummaryJson(out, totals, figures);
  std::fputs(",\n", out);
  WriteFailuresJson(out, failures);
  std::fputs(",\n\"documents\":[", out);
  NameTable types, reasons;
  std::string previous_url, previous_local;
  bool first = true;
  ForEachRecord(records, [&](const ReportRecord& r) {
    const size_t url_shared = SharedPrefix(previous_url, r.url);
    const size_t local_shared = SharedPrefix(previous_local, r.local);
    std::fprintf(out, "%s\n[%zu,%s,%zu,%s,\"%c\",%d,%ld,%ld,%ld,%zu,%zu", first ? "" : ",", url_shared,
                 JsonString(std::string_view(r.url).substr(url_shared)).c_str(), local_shared,
                 JsonString(std::string_view(r.local).substr(local_shared)).c_str(), r.outcome, r.status, r.size,
                 r.depth, r.milliseconds, types.Index(r.type), reasons.Index(r.reason));
    // The title is left out when empty, so a document array has 11 or 12 elements.
    if (!r.title.empty()) std::fprintf(out, ",%s", JsonString(r.title).c_str());
    std::fputs("]", out);
    // Each prefix is taken against the record just before it, so the page must rebuild the URLs in
    // order.
    previous_url = r.url;
    previous_local = r.local;
    first = false;
  });
  std::fputs("],\n\"types\":[", out);
  for (size_t i = 0; i < types.names().size(); ++i) {
    std::fprintf(out, "%s%s", i == 0 ? "" : ",", JsonString(types.names()[i]).c_str());
  }
  std::fputs("],\n\"reasons\":[", out);
  for (size_t i = 0; i < reasons.names().size(); ++i) {
    std::fprintf(out, "%s%s", i == 0 ? "" : ",", JsonString(reasons.names()[i]).c_str());
  }
  std::fputs("]}", out);
  std::fputs(ReportPageTail(), out);
  return html.Commit();
}

}  // namespace

// Layout: the outcome character, the four numbers, then the seven escaped texts, all separated by
// tabs and ended by a newline, which gives the twelve fields DecodeReportRecord expects.
std::string EncodeReportRecord(const ReportDocument& d) {
  std::string line;
  line.reserve(64 + d.url.size() + d.local.size() + d.referrer_url.size() + d.referrer_local.size());
  line.push_back(d.outcome);
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "\t%d\t%ld\t%ld\t%ld\t", d.status, d.size, d.depth, d.milliseconds);
  line.append(numbers);
  const std::string_view texts[] = {d.type, d.url, d.local, d.referrer_url, d.referrer_local, d.reason, d.title};
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    if (i > 0) line.push_back('\t');
    AppendEscapedField(&line, texts[i]);
  }
  line.push_back('\n');
  return line;
}

// Splits on every tab, the end of the line closing the last field. Returns false for anything but
// exactly twelve fields, an outcome that is not one character, or a number that ParseLong refuses;
// on false, record may already hold some of the numbers.
bool DecodeReportRecord(std::string_view line, ReportRecord* record) {
  std::string_view fields[kFieldCount];
  size_t count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && line[i] != '\t') continue;
    // A thirteenth field refuses the line without reading further.
    if (count == kFieldCount) return false;
    fields[count++] = line.substr(start, i - start);
    start = i + 1;
  }
  if (count != kFieldCount || fields[0].size() != 1) return false;
  long status = 0;
  if (!ParseLong(fields[1], &status) || !ParseLong(fields[2], &record->size) || !ParseLong(fields[3], &record->depth) ||
      !ParseLong(fields[4], &record->milliseconds)) {
    return false;
  }
  record->outcome = fields[0][0];
  record->status = static_cast<int>(status);
  std::string* texts[] = {&record->type, &record->url, &record->local, &record->referrer_url,
                          &record->referrer_local, &record->reason, &record->title};
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) *texts[i] = UnescapeField(fields[5 + i]);
  return true;
}

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  char escape[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out.append(escape);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // A valid UTF-8 sequence is copied, except the two line separators.
      size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      // Bytes F5 and above would fall into the three-byte case of the line before, so they are
      // reset here.
      if (c >= 0xF5) length = 0;
      bool valid = length > 0 && i + length <= text.size();
      uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
      for (size_t k = 1; valid && k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        valid = (next & 0xC0) == 0x80;
        code = (code << 6) | (next & 0x3F);
      }
      if (valid) {
        // Overlong three- and four-byte forms, surrogates and values above 10FFFF are refused;
        // two-byte forms need no check because their lead bytes are already limited.
        valid = (length == 3 && code >= 0x800 && (code < 0xD800 || code > 0xDFFF)) ||
                (length == 4 && code >= 0x10000 && code <= 0x10FFFF) || length == 2;
      }
      if (!valid) {
        // Only the lead byte is escaped and the loop moves on by one, so the bytes after it are
        // judged again on their own.
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out.append(escape);
      } else if (code == 0x2028 || code == 0x2029) {
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
        out.append(escape);
        i += length - 1;
      } else {
        out.append(text.substr(i, length));
        i += length - 1;
      }
    }
  }
  out.push_back('"');
  return out;
}

// Parses an entry heading: local comes from the name attribute and url from the bold text, both
// still escaped as in the log. Any other line returns false and leaves both outputs unchanged.
bool RemoteLogEntryName(std::string_view line, std::string* local, std::string* url) {
  // "<LI><a href=\"URL\">&lt;Go&gt;</a> <a name=\"LOCAL\"><b>URL</b></a>"; a
  // remote text never holds "</a>" or a quote, which the log escapes.
  constexpr std::string_view kMark = "&lt;Go&gt;</a> <a name=\"";
  if (line.substr(0, 13) != "<LI><a href=\"") return false;
  const size_t mark = line.find(kMark);
  if (mark == std::string_view::npos) return false;
  const size_t name_start = mark + kMark.size();
  const size_t name_end = line.find("\"><b>", name_start);
  if (name_end == std::string_view::npos) return false;
  const size_t url_end = line.find("</b></a>", name_end);
  if (url_end == std::string_view::npos) return false;
  *local = std::string(line.substr(name_start, name_end - name_start));
  *url = std::string(line.substr(name_end + 5, url_end - name_end - 5));
  return true;
}

// Returns the escaped name after "#", matching the HtmlEscape keys CollectFailures builds.
bool RemoteLogLinkName(std::string_view line, std::string* local) {
  // A link's line: "<li>" with its kind, then "<a href=\"#LOCAL\"><b>URL</b></a>".
  // The entry heading's "First found at depth ... by <a href=\"#..." names
  // the referrer, not a link.
  if (line.find("<li>") == std::string_view::npos || line.find("First found at depth") != std::string_view::npos) {
    return false;
  }
  const size_t start = line.find("<a href=\"#");
  if (start == std::string_view::npos) return false;
  // 10 is the length of the "<a href=\"#" marker.
  const size_t name_start = start + 10;
  const size_t name_end = line.find("\"><b>", name_start);
  if (name_end == std::string_view::npos) return false;
  *local = std::string(line.substr(name_start, name_end - name_start));
  return true;
}

// Only failed documents count; refused ones do not add to WriteCrawlReport's result.
bool ReportRecordIsFailure(const ReportRecord& record) { return record.outcome == kReportFailed; }

// Refused and outside documents are written once per URL hash; later notes with a hash already
// seen are dropped. When no log has a name, the call returns without setting records_failed, so a
// later call tries again; a failed open stops all further notes.
void ReportNoteDocument(const ReportDocument& document) {
  if (!g_settings.Report || g_report.records_failed) return;
  if (document.outcome == kReportRefused || document.outcome == kReportOutside) {
    if (!g_report.refused.insert(std::hash<std::string_view>()(document.url)).second) return;
  }
  if (g_report.records == nullptr) {
    std::string directory;
    if (!ReportDirectory(&directory)) return;
    g_report.records_name = directory + kRecordsName;
    g_report.records = SessionFiles().Open(g_report.records_name, "w");
    if (g_report.records == nullptr) {
      g_report.records_failed = true;
      return;
    }
  }
  const std::string line = EncodeReportRecord(document);
  std::fwrite(line.data(), 1, line.size(), g_report.records);
}

void ReportNoteTitle(std::string_view title) {
  // The title is kept only while reporting is on; ReportTakeTitle hands it over and leaves it
  // empty.
  if (g_settings.Report) g_report.title.assign(title.data(), title.size());
}

std::string ReportTakeTitle() {
  std::string title;
  title.swap(g_report.title);
  return title;
}

// Returns the number of failed records, or -1 when reporting is off, no log has a name, or either
// report file could not be written. The records are flushed so the reads see every line, and the
// remote log so that referrer lookups see its last entries.
int WriteCrawlReport(const ReportRunFigures& figures) {
  if (!g_settings.Report) return -1;
  std::string directory;
  if (!ReportDirectory(&directory)) return -1;
  if (g_report.records == nullptr && !g_report.records_failed) {
    // No document finished: an empty records file gives an empty report.
    g_report.records_name = directory + kRecordsName;
    g_report.records = SessionFiles().Open(g_report.records_name, "w");
    if (g_report.records == nullptr) g_report.records_failed = true;
  }
  if (g_report.records != nullptr) std::fflush(g_report.records);
  FlushChannel(kLogRemote);

  Totals totals;
  int failed = 0;
  ForEachRecord(g_report.records_name, [&](const ReportRecord& r) {
    Count(r, &totals);
    if (ReportRecordIsFailure(r)) ++failed;
  });
  const std::vector<Failure> failures = CollectFailures(g_report.records_name);
  // Both files are attempted even when the JSON write fails, since the results are combined only
  // afterwards.
  const bool json = WriteJson(directory + kJsonName, g_report.records_name, totals, failures, figures);
  const bool html = WriteHtml(directory + kHtmlName, g_report.records_name, totals, failures, figures);
  return json && html ? failed : -1;
}

// Closes and deletes the records file and forgets its name; records_failed is left as it was.
void DiscardReportRecords() {
  if (g_report.records != nullptr) {
    std::fclose(g_report.records);
    g_report.records = nullptr;
  }
  if (!g_report.records_name.empty()) SessionFiles().Remove(g_report.records_name);
  g_report.records_name.clear();
}
