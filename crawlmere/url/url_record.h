#pragma once
// One record per URL. Owned texts are std::string; shared texts point into
// named tables (servers 0, visited 2, credentials 4, content types 6,
// services 7, server types 8) and live until the tables are cleared, so two
// records of the same server hold the same Server pointer.
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "crawlmere/platform/connection.h"

enum UrlFlag : int {
  FLAG_IF_MODIFIED = 1,
  FLAG_SCRIPT_ENTITY = 2,
  FLAG_NEW_SERVER = 4,
  FLAG_CHECK_ONLY = 8,
  FLAG_ADMITTING = 16,
  FLAG_NOFOLLOW = 32,
  FLAG_IN_TITLE = 64,
  FLAG_HEAD_ANSWER = 128,      // the last answer was read as the answer to a HEAD request
  FLAG_BROKEN_TRANSFER = 256,  // the last transfer did not bring the whole document
  // The record waits in a work queue. Set and cleared by the queue alone; a
  // new parse of the record keeps it.
  FLAG_QUEUED = 512,
  // The link names no server that could be asked (a bracketed host that is
  // no IPv6 address this run reads, a port outside 1 to 65535): the record
  // holds the text as written and is never requested.
  FLAG_BAD_URL = 1024,
  // The last transfer ended in a failed read (a reset connection, a TLS
  // failure), not at the end of the stream: what arrived may be only a part.
  FLAG_READ_FAILED = 2048,
};

// A text held by many records at once without a copy each: the local name
// of the document a record's link was found in, the same for every link of
// that document. It never changes once made; assigning makes a new one.
// Records are only touched by the crawl's own thread, so the count of
// holders is a plain one, kept in the text's own block.
class SharedLocalName {
 public:
  SharedLocalName() = default;
  SharedLocalName(const SharedLocalName& other) : block_(other.block_) {
    if (block_ != nullptr) ++block_->holders;
  }
  SharedLocalName(SharedLocalName&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedLocalName& operator=(SharedLocalName other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  SharedLocalName& operator=(std::string text) {
    return *this = text.empty() ? SharedLocalName() : SharedLocalName(new Block{1, std::move(text)});
  }
  ~SharedLocalName() {
    if (block_ != nullptr && --block_->holders == 0) delete block_;
  }
  const std::string& str() const {
    static const std::string kEmpty;
    return block_ != nullptr ? block_->text : kEmpty;
  }
  operator const std::string&() const { return str(); }
  bool empty() const { return block_ == nullptr; }
  friend bool operator==(const SharedLocalName& a, std::string_view b) { return std::string_view(a.str()) == b; }

 private:
  struct Block {
    std::size_t holders;
    const std::string text;
  };
  explicit SharedLocalName(Block* block) : block_(block) {}
  Block* block_ = nullptr;
};

// The credentials a request carries (empty: none).
struct SentCredentials {
  std::string server;
  std::string proxy;
};

// Where a queued record was queued: its NewFile and Depth then.
struct QueuedPlace {
  std::string name;
  long depth = 0;
};

// A large site keeps most of its records queued at once, so the fields are
// laid out without padding between them, and parts most records never need
// are held apart, made only when needed.
struct UrlRecord {
  std::unique_ptr<Connection> Socket;  // open connection, owned; none when closed
  std::FILE* Stream = nullptr;   // spooled response, owned; none when absent
  const char* Server = nullptr;
  const char* RealServer = nullptr;
  const char* ServerType = nullptr;
  std::string OldPath;
  std::string NewFile;
  std::string NewPath;
  const char* Referer = nullptr;
  SharedLocalName RefererPath;
  long Depth = 0;
  UrlRecord* Next = nullptr;
  const char* Content = "";
  const char* Service = "";
  const char* Credential = nullptr;
  // Credentials the last request carried; none held when it carried none
  // (most records never carry one, and a queue holds many records). A
  // challenge in its answer refuses these, and only once however often the
  // answer is read.
  std::unique_ptr<SentCredentials> Sent;
  std::time_t Time = 0;
  std::time_t OldTime = 0;
  long Length = -1;
  // While the record waits in a work queue (FLAG_QUEUED) it is indexed by
  // the NewFile and Depth it was queued under. They are NewFile and Depth
  // themselves until one of them changes while queued: KeepQueuedName then
  // keeps them here (none until then).
  std::unique_ptr<QueuedPlace> QueuedAt;
  int Port = 0;
  int Status = 0;
  int Flags = 0;
  int DownloadTime = 0;  // seconds the last request and its answer took
  UrlRecord() = default;
  UrlRecord(const UrlRecord&) = delete;
  UrlRecord& operator=(const UrlRecord&) = delete;
  // Closes the connection and the spool file when still open.
  ~UrlRecord();
};

// Closes the record's spool stream and connection when open and resets
// them to none; safe to repeat.
void CloseConnection(UrlRecord* record);

// To be called before the record's NewFile or Depth changes: a queued
// record keeps the name and depth it was queued under.
void KeepQueuedName(UrlRecord* record);
