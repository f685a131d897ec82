/*
 * Opens the run's log channels with their HTML headers, closes them after the execution summary,
 * and writes the update file's entries. OpenLogs must come before any logging: it sets
 * g_log_start_time, which the headers print, and leaves an open <ul> in both logs that CloseLogs
 * ends before WriteSummary appends its figures. Channel names live in g_log_channels, so the
 * update, server and mailto files open only when a name was stored there before OpenLogs runs.
 */
#include "crawlmere/logs/log_channels.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "crawlmere/apps/applications.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/log_sink_internal.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/logs/logs_state.h"
#include "crawlmere/logs/run_summary.h"
#include "crawlmere/net/proxy_choice.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

// Zero until OpenLogs runs, and again after ResetLogsState.
std::time_t g_log_start_time = 0;

namespace {

// "loc" or "map" followed by Index, in its local name form, under LocalPath
// when that is not empty.
std::string LogFileName(const char* prefix) {
  std::string source = std::string(prefix) + g_settings.Index;
  // This overwrites the shared text buffers kDstrScratch and kDstrLogName. Example: prefix "loc"
  // with LocalPath "out" gives "out/" followed by the mapped name.
  DstrSet(kDstrScratch, source.c_str());
  MapLocalPath(kDstrScratch, kDstrLogName);
  std::string name = DstrText(kDstrLogName);
  if (DstrLength(kDstrLocalPath) > 0) name = std::string(DstrText(kDstrLocalPath)) + "/" + name;
  return name;
}

// Opens one channel and reports the outcome: a plain status line on
// success, the failure line on standard error.
void OpenReported(int channel, const std::string& name, const char* mode, const char* shown, const char* failure) {
  // The name is stored even when opening fails, so the failure message and a later OpenLogs both
  // use it.
  g_log_channels[channel].name = name;
  if (OpenChannel(channel, name.c_str(), mode)) {
    ShowStatus(kDisplayPlain, (std::string(shown) + name).c_str());
  } else {
    std::fprintf(stderr, failure, name.c_str());
  }
}

void WriteHeaders() {
  std::string start = LogTimeText(g_log_start_time);
  LogWrite(kLogBoth, "<html>\n");
  LogWrite(kLogLocal, "<head>\n<title>%s Local Logfile</title>\n</head>\n", kProgramIdentifier);
  LogWrite(kLogRemote, "<head>\n<title>%s Remote Logfile</title>\n</head>\n", kProgramIdentifier);
  LogWrite(kLogBoth, "<body bgcolor=#FFFFFF>\n");
  LogWrite(kLogLocal, "<H1>%s</H1>\n<H2>Downloads from %s</H2>\n", kProgramIdentifier, start.c_str());
  LogWrite(kLogRemote, "<H1>%s</H1>\n<H2>Remote site(s) mapping from %s</H2>\n", kProgramIdentifier, start.c_str());
  LogWrite(kLogBoth, "<!-- %s for %s -->\n", kProgramIdentifier, kPlatformLabel);
  LogWrite(kLogBoth, "<B>Started by %s</B>\n", DstrText(kDstrUser));
  if (ProxyInUse()) {
    std::string port = std::to_string(ProxyPortFor(nullptr));
    LogWrite(kLogBoth, "<BR>Using proxy server: %s:%s\n", ProxyHostFor(nullptr), port.c_str());
  }
  if (g_settings.StopTime != 0) {
    LogWrite(kLogBoth, "<BR>Automatic stopping at: %s\n", LogTimeText(g_settings.StopTime).c_str());
  }
  LogWrite(kLogBoth, "<BR>Unretrieved links are %s.\n", g_settings.RemoveRestricted ? "removed" : "expanded");
  ListApplications(nullptr);
  LogWrite(kLogBoth, "<hr>\n<ul>\n");
}

}  // namespace

void ResetLogsState() {
  for (int channel = 0; channel < kLogChannelCount; ++channel) {
    CloseChannel(channel);
    g_log_channels[channel].name.clear();
  }
  g_log_start_time = 0;
  // Resetting g_report also empties the refused-link hashes and clears the given-up flag and the
  // remembered title, so a new run starts its records afresh.
  if (g_report.records != nullptr) std::fclose(g_report.records);
  g_report = ReportState();
}

void OpenLogs() {
  g_log_start_time = ClockNow();
  // Closing these first lets OpenLogs be called again without leaving earlier files open; standard
  // output is only assigned, not closed.
  for (int channel : {kLogLocal, kLogRemote, kLogUpdate, kLogServer, kLogMailto}) CloseChannel(channel);
  g_log_channels[kLogStdout].file = stdout;
  // The local log exists only under a LocalPath and the remote log only with RemoteMapping. The
  // update file is truncated, while the server and mailto files are appended to.
  if (DstrLength(kDstrLocalPath) > 0) {
    OpenReported(kLogLocal, LogFileName("loc"), "w", "Creating: Local map file: ",
                 "Unable to open local map file: %s\n\r");
  }
  if (g_settings.RemoteMapping) {
    OpenReported(kLogRemote, LogFileName("map"), "w", "Creating: Remote map file: ",
                 "Unable to open remote map file: %s\n\r");
  }
  if (!g_log_channels[kLogUpdate].name.empty()) {
    OpenReported(kLogUpdate, g_log_channels[kLogUpdate].name, "w", "Creating: Update file: ",
                 "Unable to open update file: %s\n\r");
  }
  if (!g_log_channels[kLogServer].name.empty()) {
    OpenReported(kLogServer, g_log_channels[kLogServer].name, "a", "Appending: Server file: ",
                 "Unable to open server file: %s\n\r");
  }
  if (!g_log_channels[kLogMailto].name.empty()) {
    OpenReported(kLogMailto, g_log_channels[kLogMailto].name, "a", "Appending: mailto file: ",
                 "Unable to open mailto file: %s\n\r");
  }
  WriteHeaders();
}

void CloseLogs() {
  LogWrite(kLogBoth, "</ul>\n");
  WriteSummary();
  LogWrite(kLogBoth, "</body>\n</html>\n");
  // The loop covers the channels numbered from kLogLocal to kLogUpdate, so which channels close
  // here depends on the order of those constants.
  for (int channel = kLogLocal; channel <= kLogUpdate; ++channel) CloseChannel(channel);
}

void LogUpdateEntry(const UrlRecord* record, int queue_kind) {
  if (record == nullptr || !ChannelIsOpen(kLogUpdate)) return;
  std::string depth = std::to_string(record->Depth);
  LogWrite(kLogUpdate, "update %s ", depth.c_str());
  // Kind 2 writes image, 3 writes map, and anything else writes html. Example: Depth 3 with kind 2
  // gives "update 3 image " followed by the URL in config-safe form.
  LogWrite(kLogUpdate, queue_kind == 2 ? "image" : queue_kind == 3 ? "map" : "html");
  LogWrite(kLogUpdate, " %s\n", ConfigSafeText(UrlString(record)).c_str());
}
