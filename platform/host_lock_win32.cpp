// The working directory's lock on Windows: a named mutex whose name is the directory's volume
// serial number and file index, so that no lock file ever appears in the collection and every
// name of the directory (a mapped drive, a short name, another case) meets the same lock.

#include "platform/host_lock.h"

#include <windows.h>

#include <cwchar>

namespace {

HANDLE directory_lock = nullptr;
bool locked = false;

// The directory itself, not its name: "Global\" so that a nightly task in another session
// meets the lock too, and a mutex that every user may wait for, as every user who may read the
// directory may lock it on Linux. So anyone may hold it, and the wait has a bound.
HostLock open_directory_mutex() {
  const HANDLE directory = CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_ACCESS_DENIED ? HostLock::unreadable : HostLock::unavailable;
  }
  BY_HANDLE_FILE_INFORMATION information;
  const BOOL known = GetFileInformationByHandle(directory, &information);
  CloseHandle(directory);
  if (!known) return HostLock::unavailable;
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"Global\\bex60-%08lx-%08lx%08lx",
                information.dwVolumeSerialNumber, information.nFileIndexHigh,
                information.nFileIndexLow);
  SECURITY_DESCRIPTOR open_to_all;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &open_to_all, FALSE};
  if (!InitializeSecurityDescriptor(&open_to_all, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&open_to_all, TRUE, nullptr, FALSE)) {
    return HostLock::unavailable;
  }
  directory_lock = CreateMutexW(&attributes, FALSE, name);
  return directory_lock == nullptr ? HostLock::unavailable : HostLock::taken;
}

}  // namespace

HostLock host_lock_working_directory(int wait_seconds) {
  if (locked) return HostLock::taken;
  if (directory_lock == nullptr) {
    const HostLock opened = open_directory_mutex();
    if (opened != HostLock::taken) return opened;
  }
  // A run that ended without letting go leaves the mutex abandoned, which is as good as free.
  const DWORD waited = WaitForSingleObject(
      directory_lock, static_cast<DWORD>(wait_seconds < 0 ? 0 : wait_seconds) * 1000);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    locked = true;
    return HostLock::taken;
  }
  if (waited == WAIT_TIMEOUT) return HostLock::held_elsewhere;
  host_unlock_working_directory();
  return HostLock::unavailable;
}

void host_unlock_working_directory() {
  if (directory_lock == nullptr) return;
  if (locked) ReleaseMutex(directory_lock);
  CloseHandle(directory_lock);
  directory_lock = nullptr;
  locked = false;
}

// A mutex's owner is not told by any call Windows gives.
bool host_lock_holder(HostLockHolder*) {
  return false;
}
