#pragma once
// Pieces of the run sequence exposed to their tests: the texts of the
// command-line options and of honest results.
#include <string>
#include <vector>

#include "crawlmere/core/core_state.h"

// What "--help" prints on standard output: the arguments, the Modern
// example, where the manual and the example configurations are.
std::string LongUsageText(const char* program_name, const char* doc_dir);
// What "--version" prints.
std::string VersionText();

// Why a starting URL was not queued, from its admission result: "unknown
// host NAME", "an https URL needs Https TRUE", "outside the restrictions" ...
std::string StartRefusalReason(const RunReport::Start& start, bool https_on);
// The diagnosis of a run that cannot start with HonestResults: the error
// line, then one line per starting URL with its reason (or that there was
// none), each ended by line_end.
std::string HonestStartFailureText(const std::vector<RunReport::Start>& starts, const char* line_end);
// Whether a refusal means that a starting server could not be reached.
bool StartServerUnreachable(const std::vector<RunReport::Start>& starts);
// The failed documents as listed at the end in plain mode: a count line,
// then "  URL: reason" lines; empty when none failed.
std::string FailedDocumentsText(const std::vector<RunReport::Failure>& failures);
// The exit status of a run that ended normally: 8 with HonestResults when a
// document failed, otherwise 0.
int CompletedRunStatus(bool honest_results, const std::vector<RunReport::Failure>& failures);
// The lines left on the terminal after a full-screen Modern run: the
// summary figures, the two logs and the last recovery file written (none:
// "none written"), each ended by "\n".
std::string FinalScreenText(const std::vector<std::string>& summary, const std::string& local_log,
                            const std::string& remote_log, const std::string& recovery_file);
