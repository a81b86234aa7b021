// The start of a run: the services set up before its first step.
#pragma once

// Sets up the platform, the console and the channels before the run's first step; a set-up
// that cannot be made is the start-up failure "Error during runtime initialization", memory
// that cannot be had "Out of memory" ("Out of string space" for text storage). Between the
// platform and the console it takes the working directory's lock, waiting for another run
// that holds it at most 120 s (BEX_LOCK_WAIT: 0 to 120), then "Permission denied" with a line
// naming the holder; a wait, or a run without the lock, is said on standard error after
// program_name.
void start_services(const char* program_name);
