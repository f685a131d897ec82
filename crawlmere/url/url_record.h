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
};

// A text held by many records at once without a copy each: the local name
// of the document a record's link was found in, the same for every link of
// that document. It never changes once made; assigning makes a new one.
class SharedLocalName {
 public:
  SharedLocalName& operator=(std::string text) {
    text_ = text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text));
    return *this;
  }
  const std::string& str() const {
    static const std::string kEmpty;
    return text_ != nullptr ? *text_ : kEmpty;
  }
  operator const std::string&() const { return str(); }
  bool empty() const { return text_ == nullptr; }
  friend bool operator==(const SharedLocalName& a, std::string_view b) { return std::string_view(a.str()) == b; }

 private:
  std::shared_ptr<const std::string> text_;
};

// A large site keeps most of its records queued at once, so the fields are
// laid out without padding between them.
// The credentials a request carries (empty: none).
struct SentCredentials {
  std::string server;
  std::string proxy;
};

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
  long DownloadTime = 0;
  long Length = -1;
  int Port = 0;
  int Status = 0;
  int Flags = 0;
  // While the record waits in a work queue: the NewFile and Depth it was
  // queued under, kept here rather than in a map beside the queue because a
  // queue can hold most of a large site at once. The name is NewFile itself
  // until NewFile changes while queued (KeepQueuedName keeps it in
  // QueuedName, which is none until then); QueuedHash is the folded hash it
  // was indexed by.
  bool Queued = false;
  std::unique_ptr<std::string> QueuedName;
  std::size_t QueuedHash = 0;
  long QueuedDepth = 0;
  UrlRecord() = default;
  UrlRecord(const UrlRecord&) = delete;
  UrlRecord& operator=(const UrlRecord&) = delete;
  // Closes the connection and the spool file when still open.
  ~UrlRecord();
};

// To be called before the record's NewFile changes: a queued record keeps
// the name it was queued under.
void KeepQueuedName(UrlRecord* record);
