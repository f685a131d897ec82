#pragma once
// Checks and derived values after all configuration files are read; opens
// the logs and the status pipe and admits the scheduled URLs.

struct RunReport;

// report is the run's, borrowed for the call: its configuration warnings
// waiting for the local log are written there and emptied, and each
// starting URL of an "add" line is added to it with its admission result.
void ValidateSettings(RunReport* report);
