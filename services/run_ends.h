// The two ends of a run: every channel closed, the directory's lock let go and the exit code
// chosen after the last step; and the words for what a start-up failed on.
#pragma once

#include <cstddef>

#include "services/failure.h"

// What the last start-up failed on, in words that name the BEX_DRIVE_<letter> setting or the
// working folder at fault and what mends it ("BEX_DRIVE_D: /srv/bbs does not exist; ..."),
// into out, room bytes with the closing NUL; 0 when neither is at fault. Takes no memory.
std::size_t start_problem_text(char* out, std::size_t room);

// The program entry's two ends. Both close every channel, let go of the working directory's
// lock (before any key wait) and return the exit code: 0 after a normal end, 1 after a reported
// failure.
// When standard error is not the terminal the report is drawn on, each report also goes there as
// one line after program_name: the file it is about (its host path) or the step, and the
// message; a start-up failure of a drive setting or the working folder says which and what
// mends it.
int end_run(const char* program_name, const char* module_name);
int report_failure(const FailureSignal& failure, const char* program_name, const char* module_name);
