// The lock that keeps two runs in one working directory apart: the second one starts only when
// the first has closed its files, or gives up after a bound.
#pragma once

#include <cstdint>
#include <string>

// What became of the lock: taken; held by another (not yet waited for, or still after the
// wait); or none for this run, because the user may not read the directory (write and search
// only) or because the file system gives no such lock.
enum class HostLock : std::uint8_t { taken, held_elsewhere, unreadable, unavailable };

// An exclusive advisory lock on the working directory, waited for at most wait_seconds (0: not
// at all), the keys' signals still ending the wait. A lock still held by another after it is
// held_elsewhere, and a later call may wait again. No file is created.
HostLock host_lock_working_directory(int wait_seconds);
// Lets the lock go; without the lock it does nothing.
void host_unlock_working_directory();

// Who holds the working directory's lock, where the system says it: a process and its user
// (the user's name, or the number without one). False where it does not say.
struct HostLockHolder {
  long process = 0;
  std::string user;
};
bool host_lock_holder(HostLockHolder* holder);
