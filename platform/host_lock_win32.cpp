// The working directory's lock on Windows: a named mutex whose name is the directory's volume
// serial number and file index, so that no lock file ever appears in the collection and every
// name of the directory (a mapped drive, a short name, another case) meets the same lock.

#include "platform/host_lock.h"

#include <windows.h>

#include <cwchar>

namespace {

HANDLE directory_lock = nullptr;

// The directory itself, not its name: "Global\" so that a nightly task in another session
// meets the lock too, and a mutex that every user may wait for, as every user who may read the
// directory may lock it on Linux.
HANDLE open_directory_mutex() {
  const HANDLE directory = CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information;
  const BOOL known = GetFileInformationByHandle(directory, &information);
  CloseHandle(directory);
  if (!known) return nullptr;
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"Global\\bex60-%08lx-%08lx%08lx",
                information.dwVolumeSerialNumber, information.nFileIndexHigh,
                information.nFileIndexLow);
  SECURITY_DESCRIPTOR open_to_all;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &open_to_all, FALSE};
  if (!InitializeSecurityDescriptor(&open_to_all, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&open_to_all, TRUE, nullptr, FALSE)) {
    return nullptr;
  }
  return CreateMutexW(&attributes, FALSE, name);
}

}  // namespace

void host_lock_working_directory() {
  if (directory_lock != nullptr) return;
  // Where Windows gives no index or no mutex the run goes on without the lock.
  directory_lock = open_directory_mutex();
  if (directory_lock == nullptr) return;
  // A run that ended without letting go leaves the mutex abandoned, which is as good as free.
  const DWORD waited = WaitForSingleObject(directory_lock, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(directory_lock);
    directory_lock = nullptr;
  }
}

void host_unlock_working_directory() {
  if (directory_lock == nullptr) return;
  ReleaseMutex(directory_lock);
  CloseHandle(directory_lock);
  directory_lock = nullptr;
}
