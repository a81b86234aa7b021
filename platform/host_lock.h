// The lock that keeps two runs in one working directory apart: the second one starts only when
// the first has closed its files.
#pragma once

// An exclusive advisory lock on the working directory, waited for without a time limit. Where
// the file system gives no such lock the run goes on without one. No file is created.
void host_lock_working_directory();
// Lets the lock go; without the lock it does nothing.
void host_unlock_working_directory();
