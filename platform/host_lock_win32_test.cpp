// Tests of the Windows lock under wine: the named mutex of the working directory is owned while
// a run holds the lock, by its thread, and free once it lets go; another folder has its own.
#include "platform/host_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The mutex of a folder, by its volume serial number and file index as the lock names it.
std::wstring mutex_name(const fs::path& folder) {
  const HANDLE directory =
      CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION information{};
  GetFileInformationByHandle(directory, &information);
  CloseHandle(directory);
  wchar_t name[64];
  std::swprintf(name, 64, L"Global\\bex60-%08lx-%08lx%08lx", information.dwVolumeSerialNumber,
                information.nFileIndexHigh, information.nFileIndexLow);
  return name;
}

// What another thread finds of the folder's mutex: WAIT_TIMEOUT while someone holds it.
DWORD try_from_another_thread(const std::wstring& name) {
  DWORD result = WAIT_FAILED;
  std::thread other([&] {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  other.join();
  return result;
}

TEST(WindowsLock, TheFoldersMutexIsHeldUntilItIsLetGo) {
  const fs::path root =
      fs::temp_directory_path() / ("bex-lock-" + std::to_string(std::random_device()()));
  fs::create_directories(root / "OTHER");
  const fs::path old_dir = fs::current_path();
  fs::current_path(root);

  EXPECT_EQ(try_from_another_thread(mutex_name(root)), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_EQ(host_lock_working_directory(0), HostLock::taken);
  EXPECT_EQ(host_lock_working_directory(5), HostLock::taken) << "taken once, kept";
  EXPECT_EQ(try_from_another_thread(mutex_name(root)), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(try_from_another_thread(mutex_name(root / "OTHER")), static_cast<DWORD>(WAIT_OBJECT_0));
  host_unlock_working_directory();
  EXPECT_EQ(try_from_another_thread(mutex_name(root)), static_cast<DWORD>(WAIT_OBJECT_0));
  host_unlock_working_directory();

  fs::current_path(old_dir);
  fs::remove_all(root);
}

}  // namespace
