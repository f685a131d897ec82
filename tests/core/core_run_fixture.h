#pragma once
// A program world for the admission and crawl-loop tests: fresh state of
// every layer, a mirror in a temporary directory, both HTML logs and the
// update file open on files there. Servers are numeric loopback addresses on
// a closed port, so nothing is looked up and nothing is retrieved.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "crawlmere/config/settings.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/program_state.h"
#include "crawlmere/core/run_state.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/tui/key_commands.h"

class CoreRunWorld : public ::testing::Test {
 public:
  // Host directory of the test server in the mirror, as local names map it.
  static constexpr const char* kServer = "http://127.0.0.1:1";
  static constexpr const char* kHostDir = "127.0.0.1_1";

 protected:
  void SetUp() override {
    char pattern[] = "/tmp/core-run-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ResetAll();
    DstrInit();
    ScheduleCreate();
    TableCreateAll();
    LoadDefaults();
    g_settings.DNSLookup = 0;
    g_settings.Sleep = 0;
    g_settings.RestrictDepth = 0;
    g_settings.Exclusion = false;
    g_settings.Interactive = 0;
    mirror_ = dir_ + "/m";
    DstrSet(kDstrLocalPath, mirror_.c_str());
    DstrSet(kDstrUser, "tester@example.org");
    SetLocalIndexName("index.html");
    TableInsert(kTableServices, "http:", nullptr, 1);
    ASSERT_EQ(OpenChannel(kLogLocal, (dir_ + "/loc.html").c_str(), "w"), 1);
    ASSERT_EQ(OpenChannel(kLogRemote, (dir_ + "/map.html").c_str(), "w"), 1);
    ASSERT_EQ(OpenChannel(kLogUpdate, (dir_ + "/update.cfg").c_str(), "w"), 1);
  }

  void TearDown() override {
    for (int channel = 0; channel <= kLogUpdate; ++channel) CloseChannel(channel);
    ResetAll();
    std::filesystem::remove_all(dir_);
  }

  static void ResetAll() { ResetProgramState(); }

  std::string Read(const std::string& name) {
    FlushChannel(kLogBoth);
    FlushChannel(kLogUpdate);
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The update file without the name mappings that local naming adds.
  std::string UpdateEntries() {
    std::stringstream in(Read("update.cfg"));
    std::string line, kept;
    while (std::getline(in, line)) {
      if (line.rfind("mapfile ", 0) != 0) kept += line + "\n";
    }
    return kept;
  }
  std::string LocalLog() { return Read("loc.html"); }
  std::string RemoteLog() { return Read("map.html"); }

  std::string dir_;
  std::string mirror_;
  // The run the crawl loop is handed (::Run: the test base class has a
  // Run() of its own).
  ::Run run_;
};
