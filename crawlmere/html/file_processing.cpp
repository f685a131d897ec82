#include "crawlmere/html/file_processing.h"
#include "crawlmere/html/file_processing_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "crawlmere/base/session.h"
#include "crawlmere/base/status_records.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/url/work_queues.h"
#include "crawlmere/html/document_scan.h"
#include "crawlmere/html/failed_links.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/html/html_text.h"
#include "crawlmere/html/image_map.h"
#include "crawlmere/html/modern_links.h"
#include "crawlmere/html/scanner.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/media/flash.h"
#include "crawlmere/media/jpeg_gif.h"
#include "crawlmere/net/validators.h"
#include "crawlmere/platform/mirror_files.h"
#include "crawlmere/base/work_keys.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

// A temporary file is write-only for its owner while it is being written,
// and its writer holds a lock on it; a finished file gets its real mode back
// before it is renamed into place.
constexpr mode_t kPartialMode = S_IWUSR;

// The mode fopen "wb" would give a new file: 0666 less the umask, read once
// into *known (the umask is only read by setting it, so it is set back at
// once).
mode_t NewFileMode(int* known) {
  if (*known < 0) {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    *known = static_cast<int>(0666 & ~mask);
  }
  return static_cast<mode_t>(*known);
}

// The session's mirror files.
MirrorFiles* Files() { return g_session->files; }

// Writes a local file under a temporary name in the same directory and
// renames it into place only when the whole file was written, so a save that
// is cut short or fails never leaves a truncated file under the final name.
// The temporary file of a run that was killed is taken over by the next save
// of the same document.
class LocalFileWriter {
 public:
  // new_file_mode: the run's NewFileMode reading, borrowed.
  LocalFileWriter(std::string final_name, int* new_file_mode)
      : final_name_(std::move(final_name)), new_file_mode_(new_file_mode) {}
  LocalFileWriter(const LocalFileWriter&) = delete;
  LocalFileWriter& operator=(const LocalFileWriter&) = delete;
  ~LocalFileWriter() { Discard(); }

  // Creates the temporary file. The finished file is made like fopen "wb"
  // would (subject to the umask), or keeps the permissions of the copy it
  // replaces. False when the final name could not be written.
  bool Open() {
    FileFacts info;
    const bool exists = Files()->Stat(final_name_, &info);
    if (exists && (info.is_directory || !Files()->Writable(final_name_))) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = PartialFileName(final_name_, attempt);
      // Made in the writing mode at once, so that no moment shows it
      // readable; another run takes it for abandoned only once it can lock
      // it, and it is locked straight away. A name taken by a temporary
      // file that a killed run left behind is freed.
      file_ = Files()->CreateLocked(name, kPartialMode);
      if (file_ == nullptr && errno == EEXIST) {
        if (!Files()->RemoveIfAbandoned(name, kPartialMode)) continue;
        file_ = Files()->CreateLocked(name, kPartialMode);
        if (file_ == nullptr && errno == EEXIST) continue;
      }
      if (file_ == nullptr) return false;
      final_mode_ = exists ? info.permissions : NewFileMode(new_file_mode_);
      temp_name_ = name;
      g_partial_file = name;
      return true;
    }
    return false;
  }

  std::FILE* file() const { return file_; }

  // Closes the file and moves it to its final name; false (and nothing
  // moved) when a write or the close failed.
  bool Commit() {
    if (file_ == nullptr) return false;
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    if (ok && !Files()->SetMode(file_, final_mode_)) ok = false;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (ok && Files()->Rename(temp_name_, final_name_)) {
      temp_name_.clear();
      g_partial_file.clear();
      return true;
    }
    Discard();
    return false;
  }

  // Drops the temporary file; safe to call twice.
  void Discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_name_.empty()) Files()->Remove(temp_name_);
    temp_name_.clear();
    g_partial_file.clear();
  }

 private:
  std::string final_name_;
  int* new_file_mode_;
  std::string temp_name_;
  std::FILE* file_ = nullptr;
  mode_t final_mode_ = 0;
};

struct Signature {
  const char* bytes;
  int offset;
  int length;
  int (*handler)(MediaState* media, std::FILE* body, std::FILE* output);
};
// The JFIF entry includes the zero byte after the four letters.
constexpr Signature kSignatures[] = {
    {"GIF", 0, 3, InspectGif},
    {"JFIF", 6, 5, InspectJpeg},
    {"FWS", 0, 3, RewriteFlash},
};

void ReportUnwritable(const std::string& name) {
  FlushPendingOutput();  // the screen's earlier lines come before this one
  std::fprintf(stderr, "  *** ERROR: Unable to write to file \"%s\"\n\r", name.c_str());
  LogWriteEscaped(kLogBoth, " <BR><B>ERROR: unable to write to file \"%s\"</B>\n", name.c_str());
  StatAdd(kStatFileErrors, 1);
}


bool IsHtml(const char* content) {
  return content != nullptr && ascii::StartsWithNoCase(content, "text/html");
}

void CopyRest(std::FILE* stream, std::FILE* output) {
  char buffer[8192];
  for (;;) {
    size_t got = std::fread(buffer, 1, sizeof buffer, stream);
    if (got == 0) return;
    std::fwrite(buffer, 1, got, output);
  }
}

// A body that was not spooled comes from the connection. Returns false when
// processing was stopped before its end.
bool CopyFromConnection(UrlRecord* record, std::FILE* output) {
  long copied = 0;
  for (;;) {
    if (!ContinueProcessing()) return false;
    if (record->Length > 0) ShowProgress(static_cast<double>(copied) * 100.0 / static_cast<double>(record->Length));
    std::string_view chunk = html_text::ReadChunk(record, kDstrLine, "");
    if (chunk.empty()) return true;
    html_text::Write(output, chunk);
    copied += static_cast<long>(chunk.size());
  }
}

bool FinishLocalFile(LocalFileWriter* writer, const UrlRecord* record, bool complete) {
  if (!complete) {
    writer->Discard();
    return false;
  }
  if (!writer->Commit()) return false;
  (void)Files()->SetTimes(record->NewFile, record->Time);
  return true;
}

}  // namespace

// A directory URL and its index URL count as one visited document.
void RecordVisited(const UrlRecord* record) {
  const char* url = UrlText(record, kDstrLocalCopyUrl);
  std::string text = url != nullptr ? url : "";
  const std::string& index = g_settings.Index;
  if (!index.empty() && ascii::EndsWithNoCase(text, "/" + index)) text.erase(text.size() - index.size());
  TableInsert(kTableVisited, text.c_str(), nullptr, 1);
}

std::string PartialFileName(const std::string& final_name, int attempt) {
  const std::string suffix = ".part-" + std::to_string(attempt);
  const std::size_t slash = final_name.rfind('/');
  const std::size_t base_start = slash == std::string::npos ? 0 : slash + 1;
  if (final_name.size() - base_start + suffix.size() <= NAME_MAX) return final_name + suffix;
  // FNV-1a over the name: the same document always gets the same short name.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : std::string_view(final_name).substr(base_start)) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return final_name.substr(0, base_start) + ".clmr-" + hex + suffix;
}

int InspectMedia(DocumentScan* scan, MediaState* media, UrlRecord* record, std::FILE* output) {
  std::FILE* stream = record->Stream;
  if (stream == nullptr) return 0;
  long position = std::ftell(stream);
  if (position < 0) return 0;
  scan->signature.fill(0xFF);
  size_t got = std::fread(scan->signature.data(), 1, scan->signature.size(), stream);
  (void)got;  // bytes past the end of the body stay 0xFF
  std::fseek(stream, position, SEEK_SET);
  for (const Signature& s : kSignatures) {
    if (std::memcmp(scan->signature.data() + s.offset, s.bytes, static_cast<size_t>(s.length)) == 0) {
      return s.handler(media, stream, output);
    }
  }
  return 0;
}

int ProcessRetrievedFile(UrlRecord* record, HtmlState* html, MediaState* media, DocumentScan* given_scan) {
  const bool store =
      (record->Flags & FLAG_CHECK_ONLY) == 0 && DstrLength(kDstrLocalPath) > 0 && record->Status != 304;
  // Taken now: reading the document may read other answers (probes).
  const std::string etag = AnswerEtag(record);
  if (record->Status == 304) {
    StatAdd(kStatUnchanged, 1);
    SendStatus(kStatusFile, record->NewFile.c_str(), 0);
    // With Revalidate the kept copy stands for the document: it is read as
    // the answer would have been, so the crawl goes on through its links.
    if ((record->Flags & FLAG_CHECK_ONLY) == 0 && OpenKeptCopy(record)) KeepValidators(record, etag);
  }
  LocalFileWriter writer(record->NewFile, &html->new_file_mode);
  std::FILE* output = nullptr;
  if (store) {
    if (!writer.Open()) {
      ReportUnwritable(record->NewFile);
      return kProcessFailed;
    }
    output = writer.file();
    SendStatus(kStatusFile, record->NewFile.c_str(), 0);
    StatAdd(kStatFiles, 1);
  }
  RecordVisited(record);

  int code = kProcessOther;
  bool complete = true;
  DocumentScan own_scan;
  DocumentScan* scan = given_scan != nullptr ? given_scan : &own_scan;
  if (QueueHead(kQueueMap) == record) {
    code = kProcessMap;
    ProcessImageMap(record, output);
  } else if (!IsHtml(record->Content)) {
    code = kProcessOther;
    const bool read_sheets = g_settings.ModernLinks || g_settings.Requisites;
    if (read_sheets && record->Stream != nullptr && IsStyleSheetDocument(record)) {
      BeginLinkIndexing(scan, &html->failed_links, record, output);
      ProcessStyleSheet(scan, record, output);
      EndLinkIndexing(scan);
    } else if (record->Stream != nullptr) {
      if (InspectMedia(scan, media, record, output) != 1) {
        if (output == nullptr) return code;
        CopyRest(record->Stream, output);
      }
    } else if (DstrLength(kDstrLocalPath) > 0 && output != nullptr) {
      complete = CopyFromConnection(record, output);
    }
  } else {
    code = kProcessHtml;
    if (g_settings.ExpandFailedLinks) BeginLinkIndexing(scan, &html->failed_links, record, output);
    complete = ScanHtmlDocument(scan, record, output) == 1;
    if (g_settings.ExpandFailedLinks) EndLinkIndexing(scan);
  }
  if (output != nullptr && FinishLocalFile(&writer, record, complete)) KeepValidators(record, etag);
  return code;
}
