#pragma once
// The execution summary at the end of a run.

// Sets the end time, shows the figure lines on the terminal and writes the
// summary into both logs.
void WriteSummary();
