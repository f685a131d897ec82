#pragma once
// Local file names and directories of the mirror: dot segments, the mapping
// of path components to valid unique local names (remembered in table 1),
// index names for directory URLs, directory creation and relative links.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct UrlRecord;

// Rewrites the path held in dynamic string key without dot segments.
void NormalizePath(int key);
// The path without dot segments (the text form of NormalizePath).
std::string NormalizedPath(std::string_view path);

// Replaces every backslash and every "/" of the text with c, in place.
void UnifySlashes(char* text, char c);

// Sets dynamic string out to the local name of the single path component
// text, adding a new mapping to table (always table 1) and writing it to the
// update file. attempt is 0 on a first call. A component "." or ".." never
// maps to "." or "..". Returns 1.
int MapName(int table, const char* text, int out, int attempt);
// The local name of one component, as MapName finds or makes it.
std::string MappedName(int table, std::string_view text, int attempt);

// Sets dynamic string destination to the source path with every component
// mapped; keeps a leading and a trailing "/", drops empty components.
void MapLocalPath(int source, int destination);
// The text form of MapLocalPath.
std::string MappedLocalPath(std::string_view source);
// Components already mapped, with their local names: a second path of the
// same URL maps its shared components without asking the table again.
using MappedComponents = std::vector<std::pair<std::string, std::string>>;
std::string MappedLocalPath(std::string_view source, MappedComponents* known);

// True when name, taken as an entry directly under LocalPath, is the name
// (without regard to case) of one of the program's own files there: the
// logs, the report files and the recovery and checkpoint files (restart.cfg,
// restart0.cfg ... restart9.cfg). A server directory must never take it.
[[nodiscard]] bool IsReservedMirrorName(std::string_view name);

// Appends the Index setting to NewFile and NewPath of a record whose names
// denote a directory, unless a name already ends in the index name.
void AppendIndexName(UrlRecord* record);
// Every index-name append goes through here: "/" (unless name already ends
// in one) and then index. With unless_present, a name whose last component
// already is index (without regard to case) is left as it is.
void AppendIndexTo(std::string* name, std::string_view index, bool unless_present);

// A local file name without the LocalPath prefix, so that it begins with
// "/"; a name shorter than the prefix is given back whole.
std::string CutLocalPath(const std::string& name);


// The relative link from the local file from to the local file target, in
// dynamic string 25; valid until that string changes.
const char* RelativeLocalPath(const char* target, const char* from);
// The text form of RelativeLocalPath.
std::string RelativeLocalPathText(std::string_view target, std::string_view from);

// The group of file types the name's extension belongs to (0 for the HTML
// names, 1 for text, ...), the same for every spelling of a type; -1 when
// it has none or an unknown one.
int FileTypeGroup(const char* file_name);
