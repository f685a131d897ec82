#pragma once
// Shared set-up for the html layer tests: clean program state, logs written
// to temporary files, a record whose Stream holds a fixture body, and a
// table-driven stand-in for link admission installed in the session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "crawlmere/config/config_state.h"
#include "crawlmere/base/containers_state.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/session.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/html/document_scan.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/html/scanner.h"
#include "crawlmere/html/tag_handler.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/logs/logs_state.h"
#include "crawlmere/tui/tui_state.h"
#include "crawlmere/url/url_record.h"

namespace html_test {

struct Admission {
  std::string text;
  int kind = 0;
  int key = 0;
};

struct Answer {
  int code = 1;
  std::string result;
};

// What the stand-in admission saw and will answer. Links not listed in
// answers are queued (code 1) with the result "m/" + text.
struct AdmitScript {
  std::map<std::string, Answer> answers;
  std::vector<Admission> calls;
  UrlRecord* document = nullptr;  // for the ISMAP look-ahead of anchors
};
inline AdmitScript g_script;

inline int FakeAdmit(const char* text, int kind, int key, long /*depth*/) {
  int effective = kind;
  // Admission turns an anchor into a map link when it wraps an ISMAP image.
  if (kind == 4) effective = AnchorHasIsmapImage(g_script.document) == 1 ? 3 : 1;
  g_script.calls.push_back({text, effective, key});
  auto found = g_script.answers.find(text);
  Answer answer = found != g_script.answers.end() ? found->second : Answer{1, std::string("m/") + text};
  DstrSet(key, answer.result.c_str());
  return answer.code;
}

inline bool FakeAbsolute(const char* text, UrlRecord* /*document*/, std::string* out) {
  *out = std::string("http://example.test/dir/") + text;
  return true;
}

inline std::string ReadFile(const std::string& name) {
  std::string out;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, got);
  std::fclose(f);
  return out;
}

// A spool file holding body, positioned at its start, as the crawl loop
// hands a record to document processing.
inline std::FILE* SpoolOf(const std::string& body) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  std::fwrite(body.data(), 1, body.size(), f);
  std::rewind(f);
  return f;
}

class HtmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetContainersState();
    ResetLogsState();
    ResetTuiState();
    ResetConfigState();
    ResetHtmlState();
    g_settings.x_OBJECT = true;
    g_settings.MetaExclusion = true;
    g_settings.RemoveRestricted = false;
    g_settings.CommentTag = 'M';
    g_settings.MapType = 1;
    g_settings.Index = "index.html";
    g_script = AdmitScript{};
    ResetSession();
    g_session->link_ops = {FakeAdmit, FakeAbsolute};
    char pattern[] = "/tmp/html_test_XXXXXX";
    char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    ASSERT_EQ(OpenChannel(kLogLocal, (dir_ + "/local.html").c_str(), "w"), 1);
    ASSERT_EQ(OpenChannel(kLogRemote, (dir_ + "/remote.html").c_str(), "w"), 1);
  }

  void TearDown() override {
    ResetLogsState();
    ResetHtmlState();
    ResetSession();
    ResetTuiState();
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
  }

  std::string LocalLog() {
    FlushChannel(kLogLocal);
    return ReadFile(dir_ + "/local.html");
  }
  std::string RemoteLog() {
    FlushChannel(kLogRemote);
    return ReadFile(dir_ + "/remote.html");
  }

  // Scans body as a document and returns the saved copy.
  std::string Scan(const std::string& body, UrlRecord* document) {
    document->Stream = SpoolOf(body);
    document->Length = static_cast<long>(body.size());
    g_script.document = document;
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&data, &size);
    scan_ = DocumentScan{};
    scan_result_ = ScanHtmlDocument(&scan_, document, out);
    std::fclose(out);
    std::string copy(data, size);
    std::free(data);
    return copy;
  }

  std::string Scan(const std::string& body) {
    UrlRecord document;
    return Scan(body, &document);
  }

  std::vector<std::string> AdmittedTexts() const {
    std::vector<std::string> texts;
    for (const Admission& a : g_script.calls) texts.push_back(a.text);
    return texts;
  }

  std::string dir_;
  int scan_result_ = -1;
  // The scanning state of the last Scan.
  DocumentScan scan_;
};

}  // namespace html_test
