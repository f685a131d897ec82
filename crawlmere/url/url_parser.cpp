#include "crawlmere/url/url_parser.h"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "crawlmere/base/settings.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/url/url_state.h"

namespace {

using ascii::EqualsNoCase;
using ascii::IsAlnum;
using ascii::IsAlpha;
using ascii::IsDigit;
using ascii::StartsWithNoCase;

constexpr const char* kHttpService = "http:";
constexpr const char* kHttpsService = "https:";
constexpr int kHighestPort = 65535;

bool IsHostChar(char c) { return IsAlnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; }

// The shared copy of a service word in table 7, added when absent.
const char* SharedService(const std::string& word) {
  const char* shared = TableValue(kTableServices, word.c_str());
  if (shared == nullptr) {
    TableInsert(kTableServices, word.c_str(), word.c_str(), 1);
    shared = TableValue(kTableServices, word.c_str());
  }
  return shared != nullptr ? shared : kHttpService;
}

const char* ServiceOf(const UrlRecord* record) {
  return (record->Service == nullptr || record->Service[0] == '\0') ? kHttpService : record->Service;
}

// Services compared as URLs read them: none or empty is "http:".
bool SameScheme(const char* a, const char* b) {
  auto scheme = [](const char* s) { return (s == nullptr || *s == '\0') ? kHttpService : s; };
  return EqualsNoCase(scheme(a), scheme(b));
}

// A URL text as the visited table keeps it: without a final index name.
std::string VisitedForm(std::string url) {
  std::size_t slash = url.rfind('/');
  if (slash != std::string::npos && EqualsNoCase(std::string_view(url).substr(slash + 1), g_settings.Index)) {
    url.resize(slash + 1);
  }
  return url;
}

// Whether the kept answer was found for this document's URL as it is now.
bool SameVisitedQuestion(const VisitedAnswer& answer, const UrlRecord* document) {
  const bool script_entity = (document->Flags & FLAG_SCRIPT_ENTITY) != 0;
  if (!answer.valid || answer.table_changes != TableChangeCount() || answer.script_entity != script_entity ||
      answer.old_path != document->OldPath || answer.index != g_settings.Index) {
    return false;
  }
  if (script_entity) return true;
  return answer.service == ServiceOf(document) && answer.has_server == (document->Server != nullptr) &&
         (document->Server == nullptr || (answer.server == document->Server && answer.port == document->Port));
}

// The entry of the visited table for a document's URL, or none. Every link
// of a document asks this for the same document, so the answer is kept.
const char* VisitedEntry(const UrlRecord* document) {
  VisitedAnswer& answer = g_referrer_visited;
  if (SameVisitedQuestion(answer, document)) return answer.entry;
  std::string url = VisitedForm(UrlString(document));
  answer.entry = TableValue(kTableVisited, url.c_str());
  answer.valid = true;
  answer.script_entity = (document->Flags & FLAG_SCRIPT_ENTITY) != 0;
  answer.service = ServiceOf(document);
  answer.has_server = document->Server != nullptr;
  answer.server = document->Server != nullptr ? document->Server : "";
  answer.port = document->Port;
  answer.old_path = document->OldPath;
  answer.index = g_settings.Index;
  answer.table_changes = TableChangeCount();
  return answer.entry;
}

// Reads the decimal port that starts the text; saturates instead of
// overflowing. Returns the number of digits read.
std::size_t ReadPort(std::string_view text, int* port) {
  long value = 0;
  std::size_t i = 0;
  while (i < text.size() && IsDigit(text[i])) {
    if (value < INT_MAX) value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) value = INT_MAX;
    ++i;
  }
  *port = static_cast<int>(value);
  return i;
}

// What ParseUrl needs of the referrer, taken before the record is reset
// because the referrer may be the record itself.
struct Referrer {
  bool present = false;
  const char* service = nullptr;
  const char* server = nullptr;
  int port = 0;
  long depth = 0;
  std::string old_path;
  const char* credential = nullptr;
  int flags = 0;
};

// Everything after the cut fragment and before the local names.
struct ParsedParts {
  std::string host;
  std::string path_text;
};

// Reads the authority (user information, host, port) from the front of
// rest. False when it names no server that could be asked: a host in
// brackets that is no IPv6 address this run reads (malformed, with a zone,
// unclosed, a future form, or any while IPv6 is off), or a port outside 1 to
// 65535. Such a host is never taken for an empty one: the referrer's server
// would be asked for a path made of the brackets.
bool ReadAuthority(UrlRecord* record, std::string_view rest, const Referrer& referrer, ParsedParts* parts) {
  if (!rest.empty() && rest[0] != '/') {
    std::size_t end = rest.find('/');
    std::size_t at = rest.substr(0, end).find('@');
    if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  }
  std::size_t host_end = 0;
  if (!rest.empty() && rest[0] == '[') {
    host_end = g_settings.IPv6 ? ReadIpv6Literal(rest, &parts->host) : 0;
    if (host_end == 0) return false;
  } else {
    while (host_end < rest.size() && IsHostChar(rest[host_end])) ++host_end;
    parts->host = std::string(rest.substr(0, host_end));
  }
  rest.remove_prefix(host_end);
  if (parts->host.empty()) {
    parts->host = (referrer.present && referrer.server != nullptr) ? referrer.server : "localhost";
  }
  if (!rest.empty() && rest[0] == ':') {
    rest.remove_prefix(1);
    if (!rest.empty() && IsDigit(rest[0])) {
      rest.remove_prefix(ReadPort(rest, &record->Port));
      if (record->Port < 1 || record->Port > kHighestPort) return false;
    } else {
      const std::string current = std::to_string(record->Port);
      LogWrite(kLogBoth, "<br><font color=RED>Warning: Bad port number.  Using %s instead.</font>\n",
               current.c_str());
    }
  }
  parts->path_text = std::string(rest);
  return true;
}

// A browser reads a link "style.css?v=2" in a copy opened from disk as the
// file "style.css", and decides a file's type by the end of its name: the
// query mark becomes "_" and the path's extension is repeated at the end
// ("style.css_v=2.css"). The name follows from the URL alone, so every page
// that links the document names the same file.
void KeepTypeWithQuery(std::string* name, std::size_t query) {
  const std::size_t slash = name->rfind('/', query);
  const std::size_t dot = name->rfind('.', query);
  (*name)[query] = '_';
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
  const std::string extension = name->substr(dot, query - dot);
  constexpr std::size_t kLongestExtension = 8;
  if (extension.size() < 2 || extension.size() > kLongestExtension + 1) return;
  for (std::size_t i = 1; i < extension.size(); ++i) {
    if (!ascii::IsAlnum(extension[i])) return;
  }
  if (!ascii::EndsWithNoCase(*name, extension)) name->append(extension);
}

// Builds NewFile and NewPath from host, port and path, before mapping.
void BuildRawNames(UrlRecord* record, const std::string& host, const std::string& path) {
  std::string file;
  std::string local_path;
  // Room for the port, the separators and an index name.
  const std::size_t room = host.size() + path.size() + g_settings.Index.size() + 16;
  file.reserve(room);
  local_path.reserve(room);
  file += host;
  local_path += '/';
  local_path += host;
  if (record->Port != DefaultPort(record->Service)) {
    const std::string port = ":" + std::to_string(record->Port);
    file += port;
    local_path += port;
  }
  local_path += path;
  const bool path_rooted = !path.empty() && path[0] == '/';
  if ((file.empty() || file.back() != '/') && !path_rooted) file += '/';
  if (!file.empty() && file.back() == '/' && path_rooted) {
    file.append(path, 1, std::string::npos);
  } else {
    file += path;
  }
  record->NewFile = std::move(file);
  record->NewPath = std::move(local_path);
  if (!record->NewFile.empty() && record->NewFile.back() == '/') AppendIndexName(record);
  // A query keeps its slashes on the server but not in a local name.
  for (std::string* name : {&record->NewFile, &record->NewPath}) {
    std::size_t query = name->find('?');
    if (query == std::string::npos) continue;
    for (std::size_t i = query; i < name->size(); ++i) {
      if ((*name)[i] == '/') (*name)[i] = '_';
    }
    if (g_settings.ModernLinks) KeepTypeWithQuery(name, query);
  }
}

}  // namespace

// A bracketed IPv6 literal at the front of rest, in its one canonical
// written form ("[::1]" for "[0:0::1]"); the number of characters it took,
// or 0 when rest does not start with one.
std::size_t ReadIpv6Literal(std::string_view rest, std::string* host) {
  if (rest.empty() || rest[0] != '[') return 0;
  std::size_t close = rest.find(']');
  if (close == std::string_view::npos || close > 64) return 0;
  const std::string inner(rest.substr(1, close - 1));
  in6_addr address{};
  if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return 0;
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &address, text, sizeof text) == nullptr) return 0;
  *host = std::string("[") + text + "]";
  return close + 1;
}

int SchemeLength(const char* text) {
  if (text == nullptr || !IsAlpha(text[0])) return 0;
  int n = 0;
  while (IsAlnum(text[n]) || text[n] == '+' || text[n] == '-' || text[n] == '.') ++n;
  return text[n] == ':' ? n : 0;
}

int DefaultPort(const char* service) {
  if (service == nullptr) return 0;
  // The longest of the known service words that starts the text; only
  // "http" and "https" share a first letter.
  switch (ascii::Lower(service[0])) {
    case 'h':
      if (StartsWithNoCase(service, "https")) return 443;
      return StartsWithNoCase(service, "http") ? 80 : 0;
    case 'f':
      return StartsWithNoCase(service, "ftp") ? 21 : 0;
    case 'g':
      return StartsWithNoCase(service, "gopher") ? 70 : 0;
    case 't':
      return StartsWithNoCase(service, "telnet") ? 23 : 0;
    default:
      return 0;
  }
}

bool IsHttp(const UrlRecord* record) {
  return record != nullptr && record->Service != nullptr && EqualsNoCase(record->Service, kHttpService);
}

bool IsHttps(const UrlRecord* record) {
  return record != nullptr && record->Service != nullptr && EqualsNoCase(record->Service, kHttpsService);
}

bool IsDocumentService(const UrlRecord* record) { return IsHttp(record) || (g_settings.Https && IsHttps(record)); }

int DocumentDefaultPort(const UrlRecord* record) { return IsHttps(record) ? 443 : 80; }

std::string OtherSchemeUrl(const UrlRecord* record) {
  const bool http = IsHttp(record);
  if ((!http && !IsHttps(record)) || record->Server == nullptr || (record->Flags & FLAG_SCRIPT_ENTITY) != 0) {
    return std::string();
  }
  const int own_default = http ? 80 : 443;
  const int other_default = http ? 443 : 80;
  // The other scheme's default port would be left out of its local name
  // and this one's written into it: no name in common.
  if (record->Port == other_default) return std::string();
  std::string text = http ? kHttpsService : kHttpService;
  text += "//";
  text += record->Server;
  if (record->Port != own_default) text += ":" + std::to_string(record->Port);
  if (record->OldPath.empty() || record->OldPath[0] != '/') text += '/';
  text += record->OldPath;
  return text;
}

std::string LocalServerName(const std::string& host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return host;
  std::string name = "ipv6@";
  for (std::size_t i = 1; i + 1 < host.size(); ++i) name += host[i] == ':' ? '-' : host[i];
  return name;
}

std::string ResolveAgainstBase(const char* reference_text, const char* base_text) {
  const std::string_view reference = reference_text != nullptr ? reference_text : "";
  const std::string_view base = base_text != nullptr ? base_text : "";
  std::size_t p = static_cast<std::size_t>(SchemeLength(base_text));
  if (p != 0) ++p;
  std::size_t a = p;
  if (base.substr(p, 2) == "//") {
    a = base.find_first_of("/?#", p + 2);
    if (a == std::string_view::npos) a = base.size();
  }
  if (reference.empty()) return std::string(base);
  if (reference.substr(0, 2) == "//") return std::string(base.substr(0, p)) + std::string(reference);
  if (reference[0] == '/') return std::string(base.substr(0, a)) + std::string(reference);
  std::string result(base);
  std::size_t slash = result.rfind('/');
  std::size_t keep = slash == std::string::npos ? 0 : slash + 1;
  if (keep < a) keep = a;
  if (keep < result.size()) result.resize(keep);
  if (result.empty() || result.back() != '/') result += '/';
  result += reference;
  return result;
}

std::string UrlString(const UrlRecord* record) {
  if (record == nullptr) return std::string();
  if (record->Flags & FLAG_SCRIPT_ENTITY) return record->OldPath;
  const char* service = ServiceOf(record);
  std::string text;
  // The pieces plus room for "//", a port and a slash: one allocation.
  text.reserve(std::strlen(service) + (record->Server != nullptr ? std::strlen(record->Server) : 0) +
               record->OldPath.size() + 16);
  text += service;
  if (record->Server != nullptr) {
    text += "//";
    text += record->Server;
    if (record->Port != DefaultPort(service)) text += ":" + std::to_string(record->Port);
    if (record->OldPath.empty() || record->OldPath[0] != '/') text += '/';
  }
  text += record->OldPath;
  return text;
}

const char* UrlText(const UrlRecord* record, int out) {
  if (record == nullptr) return nullptr;
  std::string text = UrlString(record);
  DstrSet(out, text.c_str());
  return DstrText(out);
}

UrlRecord* ParseUrl(UrlRecord* record, const char* text_in, UrlRecord* referrer_record) {
  if (record == nullptr) return nullptr;

  // Working text: no fragment, forward slashes only.
  std::string text = text_in != nullptr ? text_in : "";
  std::size_t hash = text.find('#');
  if (hash != std::string::npos) text.resize(hash);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }

  Referrer referrer;
  std::string referrer_file;
  const char* referer = nullptr;
  if (referrer_record != nullptr) {
    referrer.present = true;
    referrer.service = referrer_record->Service;
    referrer.server = referrer_record->Server;
    referrer.port = referrer_record->Port;
    referrer.depth = referrer_record->Depth;
    referrer.old_path = referrer_record->OldPath;
    referrer.credential = referrer_record->Credential;
    referrer.flags = referrer_record->Flags;
    referrer_file = referrer_record->NewFile;
    referer = VisitedEntry(referrer_record);
  } else if (const UrlRecord* current = CurrentRecord(); current != nullptr) {
    // A URL typed while a document is processed: that document refers to it.
    referrer_file = current->NewFile;
    referer = VisitedEntry(current);
  }
  const char* old_server = record->Server;
  const int old_port = record->Port;
  const char* old_service = record->Service;

  // Reset; Service, Content, ServerType and Credential stay for now.
  KeepQueuedName(record);
  CloseConnection(record);
  record->Server = nullptr;
  record->RealServer = nullptr;
  record->Referer = referer;
  record->Time = ClockNow();
  record->OldTime = 0;
  record->Port = 80;
  record->Length = -1;
  record->Status = 400;
  record->Flags &= FLAG_QUEUED;  // the queue's own mark stays
  record->OldPath.clear();
  record->NewPath.clear();
  record->NewFile.clear();
  if (g_last_referer_path.str() != referrer_file) g_last_referer_path = std::move(referrer_file);
  record->RefererPath = g_last_referer_path;
  record->Depth = referrer.present ? referrer.depth + 1 : 1;

  if (SchemeLength(text.c_str()) == 0 && DstrLength(kDstrBaseUrl) > 0) {
    text = ResolveAgainstBase(text.c_str(), DstrText(kDstrBaseUrl));
  }

  std::string_view rest = text;
  const int scheme = SchemeLength(text.c_str());
  if (scheme == 0) {
    // With https fetched, a link without a scheme in an https document
    // stays on https.
    const bool https_referrer = g_settings.Https && referrer.present && referrer.service != nullptr &&
                                EqualsNoCase(referrer.service, kHttpsService);
    record->Service = https_referrer ? referrer.service : SharedService(kHttpService);
  } else {
    record->Service = SharedService(text.substr(0, static_cast<std::size_t>(scheme) + 1));
    rest.remove_prefix(static_cast<std::size_t>(scheme) + 1);
  }
  record->Port = DefaultPort(record->Service);

  ParsedParts parts;
  bool named_server = true;
  if (rest.substr(0, 2) == "//") {
    named_server = ReadAuthority(record, rest.substr(2), referrer, &parts);
  } else if (!referrer.present) {
    named_server = ReadAuthority(record, rest, referrer, &parts);
  } else {
    if (DefaultPort(record->Service) != 0 && referrer.server != nullptr) parts.host = referrer.server;
    record->Port = referrer.port;
    parts.path_text = std::string(rest);
  }
  if (!named_server) {
    // Nothing is looked up or derived: the record keeps the text after the
    // service word, so its URL text is the link as written.
    record->Flags |= FLAG_BAD_URL;
    record->Port = DefaultPort(record->Service);
    record->OldPath = std::string(rest);
    record->Credential = nullptr;
    return record;
  }

  DstrSet(kDstrParseServer, parts.host.c_str());
  ResolveServer(record, kDstrParseServer);
  parts.host = DstrText(kDstrParseServer);

  std::string path;
  if (referrer.present && !parts.host.empty() && !parts.path_text.empty() && parts.path_text[0] != '/' &&
      parts.path_text[0] != '&') {
    std::size_t slash = referrer.old_path.rfind('/');
    if (slash != std::string::npos) path = referrer.old_path.substr(0, slash + 1);
  }
  path += parts.path_text;
  path = NormalizedPath(path);

  if (EqualsNoCase(record->Service, "mailto:")) {
    if (path.empty()) LogWrite(kLogBoth, "<br><font color=RED>Invalid \"mailto:\" reference.</font>\n");
    LogWrite(kLogMailto, "%s\n", path.c_str());
  } else if (path.empty()) {
    path = "/";
  }
  record->OldPath = path;

  const std::string local_host = LocalServerName(parts.host);
  BuildRawNames(record, local_host, path);
  if (IsDocumentService(record)) {
    // The file and the path share their components: each is looked up once.
    MappedComponents known;
    known.reserve(8);
    std::string mapped_file = MappedLocalPath(record->NewFile, &known);
    if (IsReservedMirrorName(std::string_view(mapped_file).substr(0, mapped_file.find('/')))) {
      // A server directory named like a log or recovery file beside it would
      // block or shadow that file: "@", which no host name holds, sets it apart.
      BuildRawNames(record, local_host + "@", path);
      mapped_file = MappedLocalPath(record->NewFile, &known);
    }
    record->NewPath = MappedLocalPath(record->NewPath, &known);
    if (DstrLength(kDstrLocalPath) > 0) {
      record->NewFile = std::string(DstrText(kDstrLocalPath)) + "/" + mapped_file;
    } else {
      record->NewFile = std::move(mapped_file);
    }
  }

  if (referrer.present) {
    // A credential stays with its scheme as well as its server and port: one
    // given over https never goes out in clear text over http.
    const bool same_server = record->Server != nullptr && referrer.server != nullptr &&
                             EqualsNoCase(record->Server, referrer.server) && record->Port == referrer.port &&
                             SameScheme(record->Service, referrer.service);
    record->Credential = same_server ? referrer.credential : nullptr;
    if (referrer.flags & FLAG_CHECK_ONLY) record->Flags |= FLAG_CHECK_ONLY;
  } else if (record->Credential != nullptr) {
    // A record parsed again for another server must not carry the old
    // server's credential there.
    const bool same_server = record->Server != nullptr && old_server != nullptr &&
                             EqualsNoCase(record->Server, old_server) && record->Port == old_port &&
                             SameScheme(record->Service, old_service);
    if (!same_server) record->Credential = nullptr;
  }
  return record;
}
