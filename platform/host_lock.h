// The lock that keeps two runs in one working directory apart: the second one starts only when
// the first has closed its files.
#pragma once

#include <cstdint>

// What became of the lock: taken; held by another run (not yet waited for); or none for this
// run, because the user may not read the directory (write and search only) or because the
// file system gives no such lock.
enum class HostLock : std::uint8_t { taken, held_elsewhere, unreadable, unavailable };

// An exclusive advisory lock on the working directory; with wait, waited for without a time
// limit, the keys' signals still ending the wait. Without wait, a lock another run holds is
// held_elsewhere, and a later call with wait waits for it. No file is created.
HostLock host_lock_working_directory(bool wait);
// Lets the lock go; without the lock it does nothing.
void host_unlock_working_directory();
