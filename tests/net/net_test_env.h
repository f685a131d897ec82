#pragma once
// Common set-up for the net tests: clean program state, both logs and the
// server file written to temporary files that tests can read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "crawlmere/config/config_state.h"
#include "crawlmere/config/settings.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/url/url_record.h"

inline std::string ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/clmr-net-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    ResetConfigState();
    ResetNetState();
    DstrInit();
    DstrReserve(kDstrLine, 8192);
    TableCreateAll();
    TableClearAll();
    for (int s = 0; s < kStatSlots; ++s) StatReset(s);
    g_settings.DNSLookup = 1;
    g_settings.Interactive = 0;
    DstrSet(kDstrSpoof, kProgramIdentifier);
    DstrSet(kDstrUser, "tester@example.org");
    DstrSet(kDstrLocalPath, dir_.c_str());
    DstrSet(kDstrHostRestriction, "none");
    OpenChannel(kLogLocal, (dir_ + "/local.html").c_str(), "w");
    OpenChannel(kLogRemote, (dir_ + "/remote.html").c_str(), "w");
    OpenChannel(kLogServer, (dir_ + "/servers.txt").c_str(), "w");
  }

  void TearDown() override {
    CloseChannel(kLogLocal);
    CloseChannel(kLogRemote);
    CloseChannel(kLogServer);
    TableClearAll();
    ResetNetState();
    std::string cleanup = "rm -rf '" + dir_ + "'";
    if (std::system(cleanup.c_str()) != 0) ADD_FAILURE() << "cleanup failed";
  }

  // What the local log (one of the two logs of channel 2) holds so far.
  std::string LocalLog() {
    FlushChannel(kLogLocal);
    return ReadWholeFile(dir_ + "/local.html");
  }
  std::string RemoteLog() {
    FlushChannel(kLogRemote);
    return ReadWholeFile(dir_ + "/remote.html");
  }
  std::string ServerFile() {
    FlushChannel(kLogServer);
    return ReadWholeFile(dir_ + "/servers.txt");
  }

  // A record for an http URL on the given server, path and port.
  static void FillRecord(UrlRecord* r, const char* server, int port, const char* path) {
    r->Service = "http:";
    r->Server = server;
    r->RealServer = server;
    r->Port = port;
    r->OldPath = path;
    r->NewFile = std::string("/m/") + server + path;
    r->Status = 400;
  }

  std::string dir_;
};
