#pragma once
// Checks and derived values after all configuration files are read; opens
// the logs and the status pipe and admits the scheduled URLs.

void ValidateSettings();
