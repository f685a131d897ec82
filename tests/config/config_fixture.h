#pragma once
// Shared set-up for the config tests: fresh strings, tables and settings,
// and a host database that answers from a fixed list instead of the network.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crawlmere/config/config_state.h"
#include "crawlmere/config/settings.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/core/session.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/logs/logs_state.h"

// 192.0.2.7 in network order.
inline constexpr std::uint32_t kFakeProxyAddress = 0x070200C0u;

inline bool FakeHostLookup(const char* name, HostAnswer* answer) {
  if (std::strcmp(name, "proxy.example") == 0) {
    answer->official_name = "proxy.example";
    answer->address = kFakeProxyAddress;
    return true;
  }
  if (std::strcmp(name, "unknown.invalid") == 0) return false;
  answer->official_name = "box.example.org";
  answer->address = 0x0100007Fu;
  return true;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DstrInit();
    ResetConfigState();
    ResetLogsState();
    ResetSession();
    g_session->host_lookup = FakeHostLookup;
    g_settings.ProxyPort = 80;
    ScheduleCreate();
    TableCreateAll();
    LoadDefaults();
  }
  void TearDown() override {
    ResetLogsState();
    TableClearAll();
    ScheduleClear();
    DstrFreeAll();
    ResetConfigState();
    ResetSession();
  }

  static std::string Text(int key) { return DstrText(key); }

  // The entries of a table as "key|second|type" lines, in table order.
  static std::string TableDump(int table) {
    std::string out, key, second;
    int type = 0;
    for (int i = 0; TableNth(i, table, &key, &second, &type); ++i) {
      out += key + "|" + second + "|" + std::to_string(type) + "\n";
    }
    return out;
  }

  // The run's report the configuration is read and validated with.
  RunReport report_;
};
