#pragma once
// The state of the log sink; gathered with the logs' state.
#include <cstdio>
#include <string>

// One log channel: its file (none when closed) and its file name.
struct LogChannelState {
  std::FILE* file = nullptr;  // owned, except standard output on channel 6
  std::string name;
};

inline constexpr int kLogChannelCount = 7;

// The channels 0 to 6 by number (channel 2 has neither file nor name).
extern LogChannelState g_log_channels[kLogChannelCount];
