// The start of a run and its two ends: the services set up before the first step, and every
// channel closed, the directory's lock let go and the exit code chosen after the last.
#pragma once

#include <cstddef>

#include "services/failure.h"

// Sets up the platform, the console and the channels before the run's first step; a set-up
// that cannot be made is the start-up failure "Error during runtime initialization", memory
// that cannot be had "Out of memory" ("Out of string space" for text storage). Between the
// platform and the console it takes the working directory's lock, waiting for another run
// that holds it at most 120 s (BEX_LOCK_WAIT: 0 to 120), then "Permission denied" with a line
// naming the holder; a wait, or a run without the lock, is said on standard error after
// program_name.
void start_services(const char* program_name);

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
