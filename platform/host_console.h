// Standard input and output of the host: the redirection test, writing to standard output,
// and the signal set-up of a run.
#pragma once

#include <cstddef>

// Signal dispositions and the state of descriptors 0 and 1; false when they cannot be set up.
bool host_start_console();
bool host_stdout_redirected();
bool host_stdin_redirected();

// Writes to standard output; a failed write is dropped, never reported.
void host_console_write(const char* bytes, std::size_t length);
