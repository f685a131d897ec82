#pragma once
// A clean url layer for each test: empty strings and tables, the preset
// entries the program adds at start-up, no name look-ups, logs captured in
// files of a private temporary directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "crawlmere/config/config_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/url/url_state.h"

class UrlLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DstrFreeAll();
    DstrInit();
    TableCreateAll();
    TableClearAll();
    ResetUrlState();
    QueueClearAll();
    SetCurrentRecord(nullptr, 0);
    g_settings = Settings{};
    g_settings.Index = "index.html";
    g_settings.DNSLookup = 0;  // never ask the name service
    g_settings.RestrictDepth = 1;
    g_settings.Exclusion = true;
    DstrSet(kDstrLocalPath, "");
    DstrSet(kDstrSpoof, kProgramIdentifier);
    DstrSet(kDstrRestrictHost, "true");
    DstrSet(kDstrRestrictPath, "/");
    // What start-up presets: ".." mapped to itself, the "http:" service.
    TableInsert(kTableMappedNames, "..", "..", 1);
    TableInsert(kTableServices, "http:", "http:", 1);

    char pattern[] = "/tmp/url_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (int channel : {kLogLocal, kLogRemote, kLogMailto, kLogUpdate}) {
      ASSERT_EQ(OpenChannel(channel, ChannelPath(channel).c_str(), "w"), 1);
    }
  }

  void TearDown() override {
    for (int channel : {kLogLocal, kLogRemote, kLogMailto, kLogUpdate}) CloseChannel(channel);
    QueueClearAll();
    SetCurrentRecord(nullptr, 0);
    TableClearAll();
    ResetUrlState();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string ChannelPath(int channel) const { return dir_ + "/channel" + std::to_string(channel); }

  // Everything written to a log channel so far.
  std::string Log(int channel) {
    FlushChannel(channel);
    std::ifstream in(ChannelPath(channel), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};
