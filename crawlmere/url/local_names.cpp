#include "crawlmere/url/local_names.h"

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/base/settings.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/url/url_state.h"

namespace {

using ascii::EqualsNoCase;
using ascii::Lower;
using ascii::ToLower;

constexpr std::size_t kBaseLimit = 128;
constexpr std::size_t kExtensionLimit = 127;
constexpr int kThreeLetterAttempts = 17576;  // 26 * 26 * 26

bool IsLocalNameChar(char c) {
  return ascii::IsAlnum(c) || c == '@' || c == '#' || c == '^' || c == '_' || c == '-' || c == '.';
}

std::string Cleaned(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (!IsLocalNameChar(c)) c = '_';
  }
  return out;
}

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

bool HasControlChar(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// attempt - 1 written in base 26 with "A" as 0, most significant first.
std::string Letters(long value, int digits) {
  std::string out(static_cast<std::size_t>(digits), 'A');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>('A' + value % 26);
    value /= 26;
  }
  return out;
}

// A component split for naming: base and extension (with its dot) after
// the length limits and, in the FAT form, the extension rules.
struct NameParts {
  std::string base;
  std::string extension;
};

NameParts SplitComponent(std::string_view text, bool fat) {
  NameParts parts;
  std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    parts.base = std::string(text);
  } else {
    parts.base = std::string(text.substr(0, dot));
    parts.extension = std::string(text.substr(dot));
  }
  if (parts.base.size() > kBaseLimit) parts.base.resize(kBaseLimit);
  if (parts.extension.size() > kExtensionLimit) parts.extension.resize(kExtensionLimit);
  if (fat) {
    static constexpr std::string_view kLong[] = {".mpeg", ".jpeg", ".text", ".shtml"};
    static constexpr std::string_view kShort[] = {".mpg", ".jpg", ".txt", ".htm"};
    for (std::size_t i = 0; i < 4; ++i) {
      if (EqualsNoCase(parts.extension, kLong[i])) {
        parts.extension = std::string(kShort[i]);
        break;
      }
    }
    if (parts.extension.size() > 4) parts.extension.resize(4);
    if (parts.base.size() > 8) parts.base.resize(8);
  }
  return parts;
}

// The candidate local name for one attempt.
std::string Candidate(const NameParts& parts, bool fat, int attempt) {
  std::string out;
  if (fat) {
    out = parts.base;
    if (attempt >= 1 && attempt <= kThreeLetterAttempts) {
      if (out.size() > 5) out.resize(5);
      out += Letters(attempt - 1, 3);
    } else if (attempt > kThreeLetterAttempts) {
      out = Letters(attempt - 1, 8);
    }
    for (char& c : out) {
      if (c == '.') c = '_';
    }
  } else {
    out = parts.base;
    if (attempt != 0) out += "." + std::to_string(attempt);
  }
  return Cleaned(out + parts.extension);
}

// Names the family of candidates a component produces: components with the
// same family go through the same sequence of names.
std::string FamilyKey(const NameParts& parts, bool fat) {
  std::string base = parts.base;
  if (fat) {
    for (char& c : base) {
      if (c == '.') c = '_';
    }
  }
  return (fat ? "F" : "N") + ToLower(Cleaned(base)) + "/" + ToLower(Cleaned(parts.extension));
}

// Forgets the collision hints when table 1 lost entries (a cleared table):
// a hint is only sound while names are never given back.
void CheckHints() {
  const int count = TableCount(kTableMappedNames);
  if (count < g_mapped_name_hints.synced_count) g_mapped_name_hints.last_attempt.clear();
  g_mapped_name_hints.synced_count = count;
}

// The table keeps its own index by local name, so this is no walk.
bool NameTaken(int table, const std::string& name) { return TableFind(table, name.c_str(), 0) != nullptr; }

}  // namespace

std::string NormalizedPath(std::string_view path) {
  std::string_view rest = path;
  for (;;) {
    if (rest.substr(0, 3) == "/./") {
      rest.remove_prefix(2);
    } else if (rest.substr(0, 2) == "./") {
      rest.remove_prefix(2);
    } else if (rest.substr(0, 3) == "../") {
      rest.remove_prefix(3);
    } else if (rest.substr(0, 4) == "/../") {
      rest.remove_prefix(3);
    } else {
      break;
    }
  }
  if (rest == "/." || rest == "/..") return std::string();

  std::string result;
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t next = rest.find('/', start + 1);
    if (next == std::string_view::npos) next = rest.size();
    std::string_view segment = rest.substr(start, next - start);
    if (segment == "/.") {
      // dropped
    } else if (segment == "/..") {
      std::size_t cut = result.size() >= 2 ? result.rfind('/', result.size() - 2) : std::string::npos;
      result.resize(cut == std::string::npos ? 0 : cut);
    } else {
      result.append(segment);
    }
    start = next;
  }
  return result;
}

void NormalizePath(int key) {
  std::string normalized = NormalizedPath(DstrText(key));
  DstrSet(key, normalized.c_str());
}

void UnifySlashes(char* text, char c) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text == '\\' || *text == '/') *text = c;
  }
}

std::string MappedName(int table, std::string_view text, int attempt) {
  if (text.empty()) return std::string();
  const std::string key(text);
  // "." and ".." would name the directory itself or its parent, so they get
  // a harmless name of their own even where the table maps them to themselves.
  const bool dots = IsDotName(key);
  const TableEntry* found = TableFind(table, key.c_str(), 1);
  if (found != nullptr && !(dots && IsDotName(found->Value()))) return found->Value();

  const bool fat = g_settings.FatFormat != 0;
  const NameParts parts = SplitComponent(dots ? std::string(key.size(), '_') : key, fat);
  if (table == kTableMappedNames) CheckHints();

  // Every attempt below a family's recorded attempt is known to be taken
  // (names are never given back), so the search starts above it.
  const std::string family = FamilyKey(parts, fat);
  auto hint = g_mapped_name_hints.last_attempt.find(family);
  const bool hinted = table == kTableMappedNames && hint != g_mapped_name_hints.last_attempt.end();
  const bool known_from_zero = attempt <= 0 || (hinted && hint->second + 1 >= attempt);
  if (hinted && hint->second >= attempt) attempt = hint->second + 1;
  if (attempt < 0) attempt = 0;

  std::string name = Candidate(parts, fat, attempt);
  while (NameTaken(table, name)) {
    ++attempt;
    name = Candidate(parts, fat, attempt);
  }

  TableInsert(table, key.c_str(), name.c_str(), 1);
  // The update file is read back as configuration: a remote line break in
  // the key must not start a line of its own, so such mappings stay unwritten.
  if (!EqualsNoCase(key, name) && !HasControlChar(key)) {
    LogWrite(kLogUpdate, "mapfile %s %s\n", key.c_str(), name.c_str());
  }
  const char* stored = TableValue(table, key.c_str());
  std::string result = stored != nullptr ? stored : name;
  if (table == kTableMappedNames) {
    // A family whose first name was free needs no hint: the search from
    // zero finds that name taken in one step. Most names are such.
    if (known_from_zero && attempt > 0) g_mapped_name_hints.last_attempt[family] = attempt;
    g_mapped_name_hints.synced_count = TableCount(kTableMappedNames);
  }
  return result;
}

bool IsReservedMirrorName(std::string_view name) {
  std::string_view local_path = DstrText(kDstrLocalPath);
  while (local_path.size() > 1 && local_path.back() == '/') local_path.remove_suffix(1);
  if (local_path.empty() || name.empty()) return false;
  // The name of a file directly under LocalPath, or empty.
  auto beside = [&](std::string_view file) -> std::string_view {
    if (file.size() <= local_path.size() + 1 || file.substr(0, local_path.size()) != local_path ||
        file[local_path.size()] != '/') {
      return std::string_view();
    }
    std::string_view rest = file.substr(local_path.size() + 1);
    return rest.find('/') == std::string_view::npos ? rest : std::string_view();
  };
  for (int channel : {kLogLocal, kLogRemote, kLogServer, kLogMailto, kLogUpdate}) {
    const char* file = ChannelFileName(channel);
    if (file != nullptr && EqualsNoCase(beside(file), name)) return true;
  }
  // The recovery file and the checkpoints: base, an optional digit, extension.
  std::string_view base = beside(DstrText(kDstrRecoveryBase));
  std::string_view extension = DstrText(kDstrRecoveryExt);
  if (base.empty()) base = "restart";
  if (extension.empty()) extension = ".cfg";
  if (name.size() < base.size() + extension.size() || !EqualsNoCase(name.substr(0, base.size()), base) ||
      !EqualsNoCase(name.substr(name.size() - extension.size()), extension)) {
    return false;
  }
  const std::size_t middle = name.size() - base.size() - extension.size();
  return middle == 0 || (middle == 1 && ascii::IsDigit(name[base.size()]));
}

int MapName(int table, const char* text, int out, int attempt) {
  std::string name = MappedName(table, text != nullptr ? text : "", attempt);
  DstrSet(out, name.c_str());
  return 1;
}

std::string MappedLocalPath(std::string_view source_text) { return MappedLocalPath(source_text, nullptr); }

std::string MappedLocalPath(std::string_view source_text, MappedComponents* known) {
  std::string source(source_text);
  for (char& c : source) {
    if (c == '\\') c = '/';
  }
  std::string out;
  out.reserve(source.size() + 16);
  std::size_t start = 0;
  if (!source.empty() && source[0] == '/') {
    out = "/";
    start = 1;
  }
  while (start <= source.size()) {
    std::size_t slash = source.find('/', start);
    const bool at_slash = slash != std::string::npos;
    std::size_t end = at_slash ? slash : source.size();
    if (end > start) {
      const std::string_view component = std::string_view(source).substr(start, end - start);
      const std::pair<std::string, std::string>* seen = nullptr;
      if (known != nullptr) {
        for (const auto& entry : *known) {
          if (entry.first == component) {
            seen = &entry;
            break;
          }
        }
      }
      if (seen != nullptr) {
        out += seen->second;
      } else {
        std::string name = MappedName(kTableMappedNames, component, 0);
        out += name;
        // Dot names are given a fresh look each time, as the table does.
        if (known != nullptr && !IsDotName(component)) known->emplace_back(std::string(component), std::move(name));
      }
      if (at_slash) out += '/';
    }
    if (!at_slash) break;
    start = slash + 1;
  }
  return out;
}

void MapLocalPath(int source, int destination) {
  std::string mapped = MappedLocalPath(DstrText(source));
  DstrSet(destination, mapped.c_str());
}

void AppendIndexTo(std::string* name, std::string_view index, bool unless_present) {
  if (unless_present) {
    std::size_t slash = name->rfind('/');
    std::string_view last = std::string_view(*name).substr(slash == std::string::npos ? 0 : slash + 1);
    if (EqualsNoCase(last, index)) return;
  }
  if (name->empty() || name->back() != '/') *name += '/';
  *name += index;
}

void AppendIndexName(UrlRecord* record) {
  if (record == nullptr) return;
  KeepQueuedName(record);
  AppendIndexTo(&record->NewFile, g_settings.Index, true);
  AppendIndexTo(&record->NewPath, g_settings.Index, true);
}

std::string CutLocalPath(const std::string& name) {
  const std::size_t cut = static_cast<std::size_t>(DstrLength(kDstrLocalPath));
  return name.size() < cut ? name : name.substr(cut);
}

std::string RelativeLocalPathText(std::string_view target_text, std::string_view from_text) {
  std::string_view target = target_text;
  std::string_view from = from_text;
  // A name that is a directory on the other's path is taken as that
  // directory; only then is a copy made, to hold the added slash.
  std::string with_slash;
  if (!EqualsNoCase(target, from)) {
    if (target.size() < from.size() && from[target.size()] == '/' &&
        EqualsNoCase(target, from.substr(0, target.size()))) {
      with_slash = std::string(target) + '/';
      target = with_slash;
    } else if (from.size() < target.size() && target[from.size()] == '/' &&
               EqualsNoCase(from, target.substr(0, from.size()))) {
      with_slash = std::string(from) + '/';
      from = with_slash;
    }
  }
  const std::size_t shorter = std::min(target.size(), from.size());
  std::size_t differ = 0;
  while (differ < shorter && Lower(target[differ]) == Lower(from[differ])) ++differ;
  std::size_t common = 0;
  if (differ > 0) {
    std::size_t slash = target.rfind('/', differ - 1);
    if (slash != std::string::npos) common = slash + 1;
  }
  std::string result;
  for (std::size_t i = common; i < from.size(); ++i) {
    if (from[i] == '/') result += "../";
  }
  result.append(target.substr(common));
  if (!result.empty() && result.back() == '/') result += g_settings.Index;
  return result;
}

const char* RelativeLocalPath(const char* target, const char* from) {
  std::string result = RelativeLocalPathText(target != nullptr ? target : "", from != nullptr ? from : "");
  DstrSet(kDstrRelativePath, result.c_str());
  return DstrText(kDstrRelativePath);
}

int FileTypeGroup(const char* file_name) {
  static constexpr const char* kGroups[][9] = {
      {"html", "htm", "shtml", "stm", "sml", "phtml", "jhtml", "asp", "cfm"},
      {"text", "txt", "asc", "plain"},
      {"css"},
      {"gif"},
      {"jpg", "jpeg", "jpe"},
      {"pcx"},
      {"tif", "tiff", "x-tiff"},
      {"bmp", "xbm", "x-xbm"},
      {"rgb", "x-rgb"},
      {"pict", "x-pict"},
      {"pbm", "pnm", "pgm", "ppm", "xb,", "xpm", "xwd"},
      {"wav", "wave"},
      {"mod"},
      {"au"},
      {"snd"},
      {"mid", "midi"},
      {"aif", "aiff", "aifc"},
      {"avi"},
      {"fli"},
      {"mpeg", "mpg", "mpe", "mpga", "mp2"},
      {"mov", "movie", "qt", "quicktime"},
      {"ram", "rpm", "ra"},
      {"cab"},
      {"swf"},
      {"aam"},
      {"ps", "eps", "ai", "postscript"},
      {"tex", "latex"},
      {"dvi"},
      {"pdf"},
      {"ppt"},
      {"wpd"},
      {"doc"},
      {"rtf"},
      {"zip"},
      {"arc"},
      {"zoo"},
      {"tar"},
      {"z"},
      {"gz", "tgz"},
      {"lzh", "lha"},
      {"pl", "py", "h", "c", "cpp", "cxx", "asm", "inc"},
      {"exe", "com"},
      {"hqx", "bin", "cpt", "sit", "sea"},
  };
  if (file_name == nullptr) return -1;
  const std::string_view name(file_name);
  const size_t mark = name.find_last_of("./");
  if (mark == std::string_view::npos || mark + 1 == name.size()) return -1;
  const std::string_view extension = name.substr(mark + 1);
  int group = 0;
  for (const auto& alternatives : kGroups) {
    for (const char* alternative : alternatives) {
      if (alternative != nullptr && ascii::EqualsNoCase(extension, alternative)) return group;
    }
    ++group;
  }
  // The files of today's pages, named after their type: a path that ends in
  // one of these names a file, never a directory to probe.
  static constexpr const char* kModernFiles[] = {
      "png", "svg", "svgz", "webp", "avif", "ico", "woff", "woff2", "ttf", "otf", "eot", "js",
      "mjs", "json", "xml", "mp4", "webm", "ogg", "ogv", "mp3", "m4a", "m4v", "wasm"};
  if (g_settings.ModernLinks) {
    for (const char* alternative : kModernFiles) {
      if (ascii::EqualsNoCase(extension, alternative)) return group;
    }
  }
  return -1;
}
