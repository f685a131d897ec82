// Local-name helpers of link admission: extension groups and index names.
#include <gtest/gtest.h>

#include "crawlmere/core/admission.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/url/url_record.h"

namespace {

TEST(FileTypeGroup, FindsTheGroupOfTheExtension) {
  struct Row {
    const char* name;
    int group;
  };
  // Extensions match without regard to case ("JPEG", "CFM", "MIDI") and only as a whole listed
  // entry: "html5" and "pic.xb" find nothing, while "pic.xb," does. A bare last segment can match
  // too ("/h/tar" gives 36), and a dot in a directory name is ignored ("/h/dir.d/gz" gives 38).
  const Row rows[] = {
      {"/a/b.JPEG", 4},     {"/a/README", -1},      {"/a/b.", -1},          {"/a/", -1},
      {"", -1},             {"noextension", -1},    {"/h/index.html", 0},   {"/h/page.CFM", 0},
      {"/h/notes.txt", 1},  {"/h/style.css", 2},    {"/h/x.gif", 3},        {"/h/scan.x-tiff", 6},
      {"/h/pic.xb,", 10},   {"/h/pic.xb", -1},      {"/h/song.MIDI", 15},   {"/h/film.qt", 20},
      {"/h/movie.swf", 23}, {"/h/paper.ps", 25},    {"/h/a.tar", 36},       {"/h/a.Z", 37},
      {"/h/a.tgz", 38},     {"/h/main.cpp", 40},    {"/h/setup.exe", 41},   {"/h/pack.sea", 42},
      {"/h/tar", 36},       {"/h/dir.d/gz", 38},    {"/h/a.html5", -1},
  };
  for (const Row& row : rows) EXPECT_EQ(FileTypeGroup(row.name), row.group) << row.name;
  EXPECT_EQ(FileTypeGroup(nullptr), -1);
}

TEST(AppendLocalIndexName, AddsTheIndexNameToBothNamesOnce) {
  ResetCoreState();
  SetLocalIndexName("index.html");
  struct Row {
    const char* file;
    const char* path;
    const char* file_after;
    const char* path_after;
  };
  // The index name is joined with one '/' whether or not the name already ends in one. A name
  // already ending in the index name, in any case, is left unchanged, and so is the path.
  const Row rows[] = {
      {"/m/h/dir", "/h/dir", "/m/h/dir/index.html", "/h/dir/index.html"},
      {"/m/h/dir/", "/h/dir/", "/m/h/dir/index.html", "/h/dir/index.html"},
      {"/m/h/INDEX.HTML", "/h/index.html", "/m/h/INDEX.HTML", "/h/index.html"},
  };
  for (const Row& row : rows) {
    UrlRecord record;
    record.NewFile = row.file;
    record.NewPath = row.path;
    AppendLocalIndexName(&record);
    EXPECT_EQ(record.NewFile, row.file_after);
    EXPECT_EQ(record.NewPath, row.path_after);
  }
  // Appending does not change the configured index name.
  EXPECT_EQ(LocalIndexName(), "index.html");
  ResetCoreState();
}

}  // namespace
