#pragma once
// What the parser fuzz targets do with each input, shared by the targets and
// the unit test that replays the kept corpus. Every run starts from a clean
// program state that cannot leave the machine: DNSLookup is off and the host
// database is a fake, so no name is ever looked up; every connection goes to
// a loopback "proxy" port that is bound but never listens, so it is refused
// at once; LocalPath names a directory that is never created and the logs go
// to streams that drop what they are given; no application, status pipe or
// prompt can run. Each Run function returns an empty text, or what went wrong.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/apps/applications.h"
#include "crawlmere/config/config_files.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/session.h"
#include "crawlmere/core/program_state.h"
#include "crawlmere/core/run.h"
#include "crawlmere/tui/terminal.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/html/document_scan.h"
#include "crawlmere/html/scanner.h"
#include "crawlmere/html/tag_handler.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/net/http_response.h"
#include "crawlmere/platform/connection.h"
#include "crawlmere/url/restrictions.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace parserfuzz {

// A mirror directory that is named in local names but never made.
inline constexpr const char* kMirror = "/nonexistent-fuzz-mirror";

// Socket bound to a loopback port and never listening: connecting to that
// port is refused, and no other program can take the port meanwhile.
inline int g_refusing_socket = -1;
inline int g_refusing_port = 0;

inline bool OpenRefusingPort() {
  if (g_refusing_socket >= 0) return true;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return false;
  }
  g_refusing_socket = fd;
  g_refusing_port = ntohs(address.sin_port);
  return true;
}

// The session's transport: refuses every connection, as the system refuses
// one to the refusing port, after the wait hooks a real connect runs first.
// The socket and connect calls of a real refusal cost a large part of each
// HTML input (a dozen probes of linked directories each), and they run no
// code of this program.
class RefusingTransport : public Transport {
 public:
  ConnectResult Connect(const ConnectRequest&) override {
    const WaitHooks hooks = ProgramWaitHooks();
    hooks.BeforeWait();
    ConnectResult result;
    result.error = kConnectFailed;
    errno = ECONNREFUSED;
    return result;
  }
};
inline RefusingTransport g_refusing_transport;

// Answers every name from a fixed list of documentation addresses; names
// under ".invalid" are unknown.
inline bool FakeHostLookup(const char* name, HostAnswer* answer) {
  std::string_view text = name != nullptr ? name : "";
  if (text.empty() || text.find(".invalid") != std::string_view::npos) return false;
  answer->official_name = "box.example.org";
  answer->address = htonl(0xC0000207u);  // 192.0.2.7
  return true;
}

// A write-only stream that drops every byte, as /dev/null would, without a
// file to open and close for each input. Unbuffered, so it holds no buffer.
inline ssize_t DropWrite(void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); }
inline std::FILE* OpenDroppingStream() {
  cookie_io_functions_t io{};
  io.write = DropWrite;
  std::FILE* file = fopencookie(nullptr, "w", io);
  if (file != nullptr && std::setvbuf(file, nullptr, _IONBF, 0) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

// True while nothing is held: the last run released everything and no run
// has started since. Only the runs here change program state in the fuzz
// targets and in the corpus test, so a run that finds it true may skip the
// release it would otherwise start with.
inline bool g_released = false;

// Frees every piece of program state (queued records, strings, tables,
// settings, open channels).
inline void ReleaseAll() {
  SetCurrentRecord(nullptr, 0);
  ResetCoreState();
  ResetLogsState();
  ResetAppsState();
  ResetNetState();
  ResetUrlState();
  ResetHtmlState();
  ResetTuiState();
  ResetContainersState();
  ResetConfigState();
  g_released = true;
}

// Frees everything earlier inputs left and sets up the offline state.
inline bool ResetOffline() {
  // The lower layers reach the display and the admission through the ports
  // the program installs at start.
  InstallTerminalDisplay();
  InstallLinkAdmission();
  InstallFatalExit();
  // Releasing again what is already released would give the same state.
  if (!g_released) ReleaseAll();
  g_released = false;
  DstrInit();
  TableCreateAll();
  ScheduleCreate();
  g_session->host_lookup = FakeHostLookup;
  g_session->transport = &g_refusing_transport;
  if (!OpenRefusingPort()) return false;

  g_settings.Index = "index.html";
  g_settings.DNSLookup = 0;
  g_settings.Interactive = kInteractiveFalse;
  g_settings.Sleep = 0;
  g_settings.Exclusion = true;
  g_settings.MetaExclusion = true;
  g_settings.RemoteMapping = 1;
  g_settings.FileOverwrite = kOverwriteModified;
  g_settings.RestrictDepth = 2;
  g_settings.CommentTag = 'M';
  g_settings.MapType = 1;
  g_settings.x_OBJECT = true;
  g_settings.ProxyHost = "127.0.0.1";
  g_settings.ProxyAddress = htonl(INADDR_LOOPBACK);
  g_settings.ProxyPort = g_refusing_port;
  g_settings.ProxyActive = true;
  SetLocalIndexName("index.html");
  DstrSet(kDstrLocalPath, "");
  DstrSet(kDstrSpoof, kProgramIdentifier);
  DstrSet(kDstrUser, "fuzz@example.org");
  DstrSet(kDstrIsmap, "/cgi-bin/imagemap");
  DstrSet(kDstrRestrictHost, "true");
  DstrSet(kDstrRestrictPath, "/");
  DstrReserve(kDstrLine, 8192);
  // What start-up presets: ".." mapped to itself, the "http:" service.
  TableInsert(kTableMappedNames, "..", "..", 1);
  TableInsert(kTableServices, "http:", "http:", 1);
  // The log channels are open, so every log line is still formatted and
  // written; the streams belong to the channels, which close them.
  for (int channel : {kLogLocal, kLogRemote, kLogServer, kLogMailto, kLogUpdate}) {
    g_log_channels[channel].file = OpenDroppingStream();
    if (g_log_channels[channel].file == nullptr) return false;
  }
  return true;
}

// A read stream over a copy of the bytes; the caller owns it.
inline std::FILE* StreamOf(std::string* bytes) {
  if (bytes->empty()) return std::fopen("/dev/null", "rb");
  return fmemopen(bytes->data(), bytes->size(), "rb");
}

// Collects what is written to a memory stream.
class MemoryOutput {
 public:
  MemoryOutput() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryOutput() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
  }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;
  std::FILE* file() const { return file_; }
  std::string Text() {
    if (file_ == nullptr) return std::string();
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// The input split at line ends into at most max_lines texts (zero bytes end
// a text, as they end a C string).
inline std::vector<std::string> Lines(std::string_view input, std::size_t max_lines) {
  std::vector<std::string> lines;
  while (!input.empty() && lines.size() < max_lines) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    lines.emplace_back(line.substr(0, line.find('\0')));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return lines;
}

// A local name built from remote text must stay inside the mirror: no
// component may name the directory itself or its parent.
inline std::string CheckInsideMirror(const std::string& name, const char* what, const std::string& input) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view component =
        std::string_view(name).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (component == "." || component == "..") {
      return std::string(what) + " \"" + name + "\" leaves the mirror for \"" + input + "\"";
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return std::string();
}

// ---- URL parsing and base resolution ----
// Byte 0: options. Then lines: a base URL, a referrer URL, and link texts,
// each parsed, written out and resolved against the base.
inline std::string UrlPass(const std::uint8_t* data, std::size_t size) {
  if (!ResetOffline()) return "offline set-up failed";
  if (size == 0) return std::string();
  const std::uint8_t options = data[0];
  const bool mirror = (options & 1) != 0;
  g_settings.FatFormat = (options & 2) != 0 ? 3 : 0;
  g_settings.FileCaseFormat = (options >> 2) & 3;
  if (mirror) DstrSet(kDstrLocalPath, kMirror);
  std::vector<std::string> lines = Lines(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), 16);
  if (lines.empty()) return std::string();
  const std::string base = lines[0];
  if ((options & 16) != 0) DstrSet(kDstrBaseUrl, base.c_str());

  UrlRecord* referrer = nullptr;
  if ((options & 32) != 0 && lines.size() > 1) {
    referrer = NewUrlRecord(lines[1].c_str(), nullptr);
    if (referrer == nullptr) return "no record for the referrer";
    QueueInsert(kQueueHypertext, referrer);
    if ((options & 64) != 0) SetCurrentRecord(referrer, kQueueHypertext);
  }
  for (const std::string& line : lines) {
    (void)ResolveAgainstBase(line.c_str(), base.c_str());
    UrlRecord record;
    ParseUrl(&record, line.c_str(), (options & 128) != 0 ? nullptr : referrer);
    const char* text = UrlText(&record, kDstrScratch);
    if (text == nullptr) return "no URL text for \"" + line + "\"";
    (void)DefaultPort(record.Service);
    if (!IsHttp(&record)) continue;
    if ((record.Flags & FLAG_BAD_URL) != 0) {
      // Never requested: no server and no local name to be stored under.
      if (record.Server != nullptr || !record.NewFile.empty() || !record.NewPath.empty()) {
        return "bad URL with a server or a local name for \"" + line + "\"";
      }
      continue;
    }
    if (mirror && record.NewFile.compare(0, std::strlen(kMirror) + 1, std::string(kMirror) + "/") != 0) {
      return "local name \"" + record.NewFile + "\" outside LocalPath for \"" + line + "\"";
    }
    std::string fault = CheckInsideMirror(record.NewFile, "local name", line);
    if (fault.empty()) fault = CheckInsideMirror(record.NewPath, "local path", line);
    if (!fault.empty()) return fault;
    // Parsing again must never crash either, now with a record that holds
    // a server and a service.
    ParseUrl(&record, text, &record);
  }
  return std::string();
}

// ---- configuration lines ----
// The input read as a configuration file, line by line as the file reader
// takes it; then the applications are listed. Nothing is opened or run.
inline std::string ConfigPass(const std::uint8_t* data, std::size_t size) {
  if (!ResetOffline()) return "offline set-up failed";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* file = StreamOf(&bytes);
  if (file == nullptr) return "no stream";
  int lines = 0;
  while (!std::feof(file) && !std::ferror(file) && lines < 256) {
    ++lines;
    if (ReadConfigLine(file, kDstrLine) == 0) continue;
    std::string line = DstrText(kDstrLine);
    ApplyConfigLine(line.c_str());
  }
  std::fclose(file);
  std::string fault;
  if (g_settings.Index.size() > static_cast<std::size_t>(kIndexMax)) fault = "Index longer than its limit";
  if (g_settings.ProxyHost.size() > static_cast<std::size_t>(kProxyHostMax)) fault = "ProxyHost longer than its limit";
  if (g_apps.status_pipe != nullptr) fault = "a status program was started";
  MemoryOutput listing;
  ListApplications(listing.file());
  (void)listing.Text();
  return fault;
}

// ---- response headers and dates ----
// Byte 0: options. The rest is a spooled response; its first line is also
// read as a date.
inline std::string ResponsePass(const std::uint8_t* data, std::size_t size) {
  if (!ResetOffline()) return "offline set-up failed";
  if (size == 0) return std::string();
  const std::uint8_t options = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((options & 4) != 0) {
    TableInsert(kTableCredentials, "realm", "dXNlcjpwYXNz", 2);
    TableInsert(kTableProxyCredentials, "realm", "cHJveHk6cGFzcw==", 2);
  }
  // The proxy stays on: a followed redirection is admitted, and admission
  // may probe the server, which must reach only the refusing port.
  UrlRecord* document = NewUrlRecord("http://example.org/dir/a.html", nullptr);
  if (document == nullptr) return "no document record";
  QueueInsert(kQueueHypertext, document);
  SetCurrentRecord(document, kQueueHypertext);
  UrlRecord record;
  ParseUrl(&record, (options & 1) != 0 ? "http://example.org/robots.txt" : "http://example.org/dir/b.html", nullptr);
  if ((options & 2) != 0) record.Flags |= FLAG_NEW_SERVER;
  if ((options & 8) != 0) record.Credential = "dXNlcjpwYXNz";
  record.Stream = StreamOf(&bytes);
  if (record.Stream == nullptr) return "no stream";
  const int status = ParseResponse(&record, (options & 32) != 0);
  (void)status;
  while (std::getc(record.Stream) != EOF) {
  }
  std::string first = bytes.substr(0, bytes.find_first_of(std::string_view("\n\0", 2)));
  (void)ParseHttpDate(first.c_str());
  return std::string();
}

// ---- robots.txt ----
// Byte 0: options (which agent names this program). The rest is the
// spooled robots.txt response, read as the crawler reads it; then some URLs
// are checked against the rules it gave.
inline std::string RobotsPass(const std::uint8_t* data, std::size_t size) {
  if (!ResetOffline()) return "offline set-up failed";
  if (size == 0) return std::string();
  const std::uint8_t options = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  UrlRecord robots;
  ParseUrl(&robots, "http://example.org/robots.txt", nullptr);
  robots.Stream = StreamOf(&bytes);
  if (robots.Stream == nullptr) return "no stream";
  const char* agent = (options & 1) != 0 ? "Mozilla" : "";
  g_settings.Exclusion = (options & 2) == 0;
  int added = 0;
  if (RobotsNamesAgent(&robots, "crawlmere") || (agent[0] != '\0' && RobotsNamesAgent(&robots, agent))) {
    added = ReadRobotsRules(&robots, kForbid);
  } else if (g_settings.Exclusion && RobotsNamesAgent(&robots, "*")) {
    added = ReadRobotsRules(&robots, kDeny);
  }
  // Equal patterns replace each other, so the table may hold fewer.
  if (added < 0 || (added > 0 && TableCount(kTableRestrictions) == 0)) return "rules read but none kept";
  for (const char* url : {"http://example.org/", "http://example.org/private/x.html", "http://example.org/a?b=*",
                          "http://other.example/x"}) {
    UrlRecord record;
    ParseUrl(&record, url, nullptr);
    (void)IsRestricted(&record);
  }
  return std::string();
}

// ---- HTML scanning, tag handling and rewriting ----
// Byte 0: options. The rest is a page of http://example.test/dir/, scanned
// with the real admission (offline) into a memory copy.
inline std::string HtmlPass(const std::uint8_t* data, std::size_t size) {
  if (!ResetOffline()) return "offline set-up failed";
  if (size == 0) return std::string();
  const std::uint8_t options = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  g_settings.RemoveRestricted = (options & 1) != 0;
  g_settings.CommentTag = (options & 2) != 0 ? 'S' : 'M';
  g_settings.x_OBJECT = (options & 4) == 0;
  g_settings.MetaExclusion = (options & 8) == 0;
  g_settings.linkchecking = (options & 16) != 0;
  if ((options & 32) != 0) DstrSet(kDstrLocalPath, kMirror);
  if ((options & 64) != 0) DstrSet(kDstrRestrictHost, "none");
  g_settings.MapType = (options & 128) != 0 ? 2 : 1;

  UrlRecord* document = NewUrlRecord("http://example.test/dir/page.html", nullptr);
  if (document == nullptr) return "no document record";
  QueueInsert(kQueueHypertext, document);
  SetCurrentRecord(document, kQueueHypertext);
  SetupRestrictions();
  document->Stream = StreamOf(&bytes);
  if (document->Stream == nullptr) return "no stream";
  document->Length = static_cast<long>(bytes.size());
  MemoryOutput copy;
  if (copy.file() == nullptr) return "no output stream";
  DocumentScan scan;
  const int result = ScanHtmlDocument(&scan, document, copy.file());
  FlushTitle(&scan);
  if (result != 0 && result != 1) return "scan result " + std::to_string(result);
  const std::string text = copy.Text();
  // Without a tag there is nothing to rewrite: the copy is the page.
  if (result == 1 && bytes.find('<') == std::string::npos && text != bytes) {
    return "a page without tags was not copied byte for byte";
  }
  return std::string();
}

// The runs the targets make: one pass over the input, then every piece of
// state released, so that each input starts and ends with nothing held.
inline std::string RunUrl(const std::uint8_t* data, std::size_t size) {
  std::string fault = UrlPass(data, size);
  ReleaseAll();
  return fault;
}
inline std::string RunConfig(const std::uint8_t* data, std::size_t size) {
  std::string fault = ConfigPass(data, size);
  ReleaseAll();
  return fault;
}
inline std::string RunResponse(const std::uint8_t* data, std::size_t size) {
  std::string fault = ResponsePass(data, size);
  ReleaseAll();
  return fault;
}
inline std::string RunRobots(const std::uint8_t* data, std::size_t size) {
  std::string fault = RobotsPass(data, size);
  ReleaseAll();
  return fault;
}
inline std::string RunHtml(const std::uint8_t* data, std::size_t size) {
  std::string fault = HtmlPass(data, size);
  ReleaseAll();
  return fault;
}

}  // namespace parserfuzz
