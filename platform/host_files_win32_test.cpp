// Tests of the Windows host files under wine, against real files in a temporary folder: the
// drive map, names in code page 437, the error table, write-then-cut, the read-ahead block and
// the looks. Wine shows no reparse points, so the rule for links is held to its parts here: the
// owners it lets through and the targets it reads from reparse data.
#include "platform/host_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host_files_internal.h"
#include "platform/host_files_win32_internal.h"

namespace {

namespace fs = std::filesystem;

// On Windows an empty value removes the variable from the process, and this is how the tests below
// take a mapping away again.
void set_variable(const char* name, const std::string& value) {
  _putenv_s(name, value.c_str());
}

// Goes over all 26 letters, so that neither a mapping from the environment the tests were started
// in nor one left by an earlier test reaches the drive map. The map itself changes only once
// host_start_files has run again.
void clear_drive_variables() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    set_variable((std::string("BEX_DRIVE_") + letter).c_str(), "");
  }
}

// Binary mode keeps "\r\n" as two bytes, so sizes and line ends compare exactly. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces what the file held. The stream closes on return, so the bytes are on hand for the next
// open and no handle stays behind to disturb the tests of sharing.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh working folder with the drives set up in it; removed afterwards.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("bex-win-" + std::to_string(std::random_device()()));
    // False also for a folder that is there already, so a clash of the random names stops the test
    // instead of mixing its files with others.
    ASSERT_TRUE(fs::create_directory(dir));
    old_dir = fs::current_path();
    // The working directory and the cleared variables have to be in place before host_start_files,
    // which sets up the current drive and directory that canonical() builds its names from.
    fs::current_path(dir);
    clear_drive_variables();
    ASSERT_TRUE(host_start_files());
  }
  void TearDown() override {
    clear_drive_variables();
    // Windows does not remove a folder that is a process's working directory, so the old one is
    // put back first.
    fs::current_path(old_dir);
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      // Gives back the write permission that some tests take from their files, since Windows
      // refuses to delete a file with the read-only attribute.
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    fs::remove_all(dir);
  }
  // The canonical name of a file in the folder, as the services build it.
  std::string canonical(const std::string& name) const {
    // The directory comes without its drive and without a backslash at either end, so both are
    // added here: directory "TEMP\W" on drive Z and name "FILE" give "Z:\TEMP\W\FILE". At a
    // drive's root the directory is empty and this would put two backslashes in a row; the tests
    // call it from folders below the root.
    std::string directory;
    EXPECT_TRUE(host_current_directory(host_current_drive(), &directory));
    return std::string(1, host_current_drive()) + ":\\" + directory + "\\" + name;
  }

  fs::path dir;
  fs::path old_dir;
};

// A drive with no medium fails the call instead of asking in a dialog, from the start on.
TEST(WindowsErrors, NoDialogForADriveWithoutMedium) {
  // The test calls no host function first, so the mode has to be in force before the tests run.
  // The mask lets further bits of the mode be set as well.
  const UINT wanted = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
  EXPECT_EQ(GetErrorMode() & wanted, wanted);
}

// A code that the switch in host_error_kind does not name ends as other, as the last row shows. A
// full disk gives no_room here; the write path turns that into disk_full on its own, so the two
// must not be merged in the table.
TEST(WindowsErrors, EveryCodeHasItsKind) {
  const struct {
    DWORD code;
    HostError kind;
  } cases[] = {
      {ERROR_SUCCESS, HostError::none},
      {ERROR_FILE_NOT_FOUND, HostError::file_missing},
      {ERROR_PATH_NOT_FOUND, HostError::path_missing},
      {ERROR_INVALID_NAME, HostError::path_missing},
      {ERROR_DIRECTORY, HostError::path_missing},
      {ERROR_ACCESS_DENIED, HostError::access_denied},
      {ERROR_SHARING_VIOLATION, HostError::sharing_violation},
      {ERROR_LOCK_VIOLATION, HostError::sharing_violation},
      {ERROR_TOO_MANY_OPEN_FILES, HostError::no_handles},
      {ERROR_DISK_FULL, HostError::no_room},
      {ERROR_HANDLE_DISK_FULL, HostError::no_room},
      {1295, HostError::no_room},  // a quota used up
      {ERROR_FILE_TOO_LARGE, HostError::disk_full},
      {ERROR_WRITE_PROTECT, HostError::write_protected},
      {ERROR_CRC, HostError::io_error},
      {ERROR_WRITE_FAULT, HostError::io_error},
      {ERROR_INVALID_DRIVE, HostError::no_device},
      {ERROR_BAD_NETPATH, HostError::no_device},
      {ERROR_NOT_READY, HostError::not_ready},
      {ERROR_NOT_ENOUGH_MEMORY, HostError::no_memory},
      {ERROR_FILE_EXISTS, HostError::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_error_kind(static_cast<int>(c.code)), c.kind) << "code " << c.code;
  }
}

// The volume length counts wide characters from the start, prefix included, and stops before the
// backslash that follows: "\\?\" is 4 and "C:" 2, which makes 6; "\\?\UNC\" is 8, "SERVER\SHARE"
// 12, which makes 20. The shown path drops the prefix, turns the UNC form back into two leading
// backslashes, and is UTF-8, so that one é becomes the two bytes C3 A9.
TEST(WindowsNames, VolumesAndShownPaths) {
  const struct {
    const wchar_t* path;
    std::size_t volume;
    const char* shown;
  } cases[] = {
      {L"\\\\?\\C:", 6, "C:"},
      {L"\\\\?\\C:\\FILES\\DIR1", 6, "C:\\FILES\\DIR1"},
      {L"\\\\?\\UNC\\SERVER\\SHARE\\DIR1", 20, "\\\\SERVER\\SHARE\\DIR1"},
      {L"\\\\?\\UNC\\SERVER\\SHARE", 20, "\\\\SERVER\\SHARE"},
      {L"\\\\?\\Volume{1234}\\DIR1", 16, "Volume{1234}\\DIR1"},
      {L"\\\\?\\Z:\\caf\u00e9", 6, "Z:\\caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_volume_length(c.path), c.volume) << c.shown;
    EXPECT_EQ(host_shown_path(c.path), c.shown);
  }
  std::wstring wide;
  // The bytes 81, C4 and DB are ü, ─ and █ in code page 437. The backslash after DB also ends the
  // hex escape, which would otherwise take the letter A as a further digit.
  ASSERT_TRUE(host_wide_text("\x81\xC4\xDB\\A", 437, &wide));
  EXPECT_EQ(wide, L"\u00fc\u2500\u2588\\A") << "names are code page 437";
}

// Reparse data as Windows gives it: the tag, the lengths, the two names' places, and the names.
std::vector<unsigned char> reparse_data(ULONG tag, const std::wstring& substitute, ULONG flags) {
  const bool link = tag == IO_REPARSE_TAG_SYMLINK;
  const std::wstring print = L"shown";
  // The fixed part before the names: 8 bytes of tag and length, 8 bytes for the places of the two
  // names, and for a symbolic link 4 more for its flags. Any tag but the symbolic link's gets the
  // shorter layout of a junction.
  std::vector<unsigned char> data(link ? 20 : 16);
  // Looks up data.data() at each call, so it still writes to the right place after the names have
  // made the vector grow and move.
  const auto put16 = [&](std::size_t at, std::size_t value) {
    const auto word = static_cast<USHORT>(value);
    std::memcpy(data.data() + at, &word, sizeof word);
  };
  std::memcpy(data.data(), &tag, sizeof tag);
  put16(8, 0);
  put16(10, substitute.size() * 2);
  put16(12, substitute.size() * 2);
  put16(14, print.size() * 2);
  if (link) std::memcpy(data.data() + 16, &flags, sizeof flags);
  // The names must follow in this order, without closing zeros, because the offsets above put the
  // print name right behind the substitute name.
  for (const std::wstring* name : {&substitute, &print}) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name->data());
    data.insert(data.end(), bytes, bytes + name->size() * 2);
  }
  // The length leaves out the 8 bytes of tag and length themselves. It is set last, when the names
  // are in and the size is final.
  put16(4, data.size() - 8);
  return data;
}

TEST(WindowsLinks, TargetsFromReparseData) {
  const struct {
    const char* what;
    ULONG tag;
    std::wstring substitute;
    ULONG flags;
    bool taken;
    std::wstring target;
    bool relative;
  } cases[] = {
      {"absolute link", IO_REPARSE_TAG_SYMLINK, L"\\??\\D:\\AREA\\", 0, true, L"\\\\?\\D:\\AREA",
       false},
      {"relative link", IO_REPARSE_TAG_SYMLINK, L"..\\OTHER\\DIR1", 1, true, L"..\\OTHER\\DIR1",
       true},
      {"link from the volume's root", IO_REPARSE_TAG_SYMLINK, L"\\LISTS", 1, true, L"\\LISTS",
       true},
      {"junction", IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\C:\\FILES", 0, true, L"\\\\?\\C:\\FILES",
       false},
      {"junction to a share", IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\UNC\\SERVER\\SHARE\\X", 0, true,
       L"\\\\?\\UNC\\SERVER\\SHARE\\X", false},
      {"junction to a volume's root", IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\E:\\", 0, true,
       L"\\\\?\\E:", false},
      {"absolute link without an NT name", IO_REPARSE_TAG_SYMLINK, L"C:\\X", 0, false, L"", false},
      {"another kind of reparse point", 0x8000001B, L"\\??\\C:\\X", 0, false, L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<unsigned char> data = reparse_data(c.tag, c.substitute, c.flags);
    std::wstring target;
    bool relative = false;
    ASSERT_EQ(host_link_target(data.data(), data.size(), &target, &relative), c.taken);
    // A refused row has no target to compare.
    if (!c.taken) continue;
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(relative, c.relative);
  }
  const std::vector<unsigned char> data = reparse_data(IO_REPARSE_TAG_SYMLINK, L"\\??\\C:\\X", 0);
  std::wstring target;
  bool relative = false;
  // One byte less than the 20 of a symbolic link's fixed part, so the flags are not complete.
  EXPECT_FALSE(host_link_target(data.data(), 19, &target, &relative)) << "data cut short";
  // The data is 20 + 16 + 10 = 46 bytes long. With 34 of them the print name is gone and the
  // substitute name, which ends at byte 36, lacks its last character, though its length field
  // still claims it.
  EXPECT_FALSE(host_link_target(data.data(), data.size() - 12, &target, &relative))
      << "a name past the data";
}

// Holds the bytes of one well-known SID. get() points into the object, so the object has to
// outlive every table that keeps the pointer.
struct Sid {
  BYTE bytes[SECURITY_MAX_SID_SIZE];
  explicit Sid(WELL_KNOWN_SID_TYPE type) {
    // Goes in as the room in the buffer and comes back as the size used. The check is an EXPECT
    // because the ASSERT macros return from the function, which a constructor does not allow.
    DWORD size = sizeof bytes;
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, bytes, &size));
  }
  PSID get() { return bytes; }
};

// The owners whose links a run follows: its own user, the Administrators and the system, and
// the owner of the folder that holds the link, under that owner's reach; nobody else.
TEST(WindowsLinks, OwnersWhoseLinksAreFollowed) {
  Sid administrators(WinBuiltinAdministratorsSid);
  Sid system(WinLocalSystemSid);
  Sid users(WinBuiltinUsersSid);
  Sid everyone(WinWorldSid);
  Sid guests(WinBuiltinGuestsSid);
  // A well-known group serves as the user, so the result does not depend on the account that runs
  // the tests.
  PSID user = users.get();  // the run's user, in this test
  // The first row has no folder owner and still passes, so the user's own links do not depend on
  // the folder. The rows with a null owner hold the rule that an unknown owner matches nobody.
  const struct {
    const char* what;
    PSID link_owner;
    PSID folder_owner;
    HostLinkTrust trust;
  } cases[] = {
      {"the run's user", users.get(), nullptr, HostLinkTrust::trusted},
      {"the Administrators", administrators.get(), everyone.get(), HostLinkTrust::trusted},
      {"the system", system.get(), everyone.get(), HostLinkTrust::trusted},
      {"the folder's owner", guests.get(), guests.get(), HostLinkTrust::for_folder_owner},
      {"a stranger", guests.get(), everyone.get(), HostLinkTrust::refused},
      {"a folder of no owner", guests.get(), nullptr, HostLinkTrust::refused},
      {"a link of no owner", nullptr, guests.get(), HostLinkTrust::refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_may_follow_link(c.link_owner, c.folder_owner, user), c.trust) << c.what;
  }
}

TEST_F(WindowsFiles, TheWorkingDirectoryIsWindowsCurrentOne) {
  wchar_t current[MAX_PATH];
  // The call gives the length without the closing zero, and 0 when it fails. More than 2 means
  // that there is a path behind the drive letter and colon, so current[0] can be read as the
  // drive.
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 2u);
  EXPECT_EQ(host_current_drive(), static_cast<char>(current[0]));
  std::string directory;
  ASSERT_TRUE(host_current_directory(host_current_drive(), &directory));
  // Also shows that host_shown_path takes a path without the "\\?\" prefix and leaves it as it is.
  EXPECT_EQ(host_shown_path(current), std::string(1, host_current_drive()) + ":\\" + directory);
  EXPECT_FALSE(host_current_directory('Q', &directory)) << "wine has no drive Q:";
  std::string root;
  ASSERT_TRUE(host_drive_root(host_current_drive(), &root));
  // The root of a drive that is not mapped ends in a backslash; that of a mapped one, in the next
  // test, is the folder's path without one.
  EXPECT_EQ(root, std::string(1, host_current_drive()) + ":\\");
}

TEST_F(WindowsFiles, DrivesMappedToFolders) {
  fs::create_directories(dir / "AREA" / "SUB");
  set_variable("BEX_DRIVE_D", (dir / "AREA").string());
  // SetUp started the files with no mapping, so they have to be started again for the new variable
  // to count.
  ASSERT_TRUE(host_start_files());
  std::string directory;
  ASSERT_TRUE(host_current_directory('D', &directory));
  // The working directory is still the folder above AREA and so not on D:, which therefore stands
  // at its root.
  EXPECT_EQ(directory, "");
  std::string root;
  ASSERT_TRUE(host_drive_root('D', &root));
  EXPECT_EQ(root, host_shown_path(L"\\\\?\\" + (dir / "AREA").wstring()));

  // The working directory below a mapped folder is on that drive.
  fs::current_path(dir / "AREA" / "SUB");
  ASSERT_TRUE(host_start_files());
  // The same folder can also be reached by wine's own drive letter; the mapping goes before it.
  EXPECT_EQ(host_current_drive(), 'D');
  ASSERT_TRUE(host_current_directory('D', &directory));
  EXPECT_EQ(directory, "SUB");
  // Written by its host path and opened by its name on D:, so both have to lead to the same file.
  write_bytes(dir / "AREA" / "SUB" / "DIR1", "listing");
  HostHandle handle = 0;
  ASSERT_EQ(host_open_input("D:\\SUB\\DIR1", &handle), HostError::none);
  host_close(handle);

  // One bad mapping fails the whole start, even with the good one for D: still set.
  set_variable("BEX_DRIVE_E", (dir / "MISSING").string());
  EXPECT_FALSE(host_start_files()) << "a mapping to no folder";
  set_variable("BEX_DRIVE_E", "");
  set_variable("BEX_DRIVE_D", "");
}

// A folder name code page 437 can spell stays as it is; one it cannot is taken by its short
// name, under which the file opens as well.
TEST_F(WindowsFiles, FolderNamesInCodePage437OrByTheirShortNames) {
  // Code page 437 has é and ▒ but no Cyrillic letters, so the second name cannot be turned into
  // its bytes.
  const struct {
    const wchar_t* name;
    bool spelled;
  } cases[] = {{L"Caf\u00e9 \u2592", true}, {L"\u0416\u0443\u0440\u043d\u0430\u043b", false}};
  for (const auto& c : cases) {
    fs::current_path(dir);
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    write_bytes(folder / "BEX.CFG", "1\r\n");
    fs::current_path(folder);
    ASSERT_TRUE(host_start_files());
    std::string directory;
    ASSERT_TRUE(host_current_directory(host_current_drive(), &directory));
    std::wstring wide;
    // Back from code page 437 to wide text, so that the last part of the path compares with the
    // real folder name character by character.
    ASSERT_TRUE(host_wide_text(directory, 437, &wide));
    if (c.spelled) {
      EXPECT_EQ(fs::path(wide).filename(), fs::path(c.name));
    } else {
      EXPECT_NE(fs::path(wide).filename(), fs::path(c.name));
    }
    HostHandle handle = 0;
    // The name is built on the directory just checked, so in the second round the file is opened
    // through the short name.
    ASSERT_EQ(host_open_input(canonical("BEX.CFG"), &handle), HostError::none);
    char bytes[8];
    std::size_t got = 0;
    ASSERT_EQ(host_read(handle, bytes, sizeof bytes, &got), HostError::none);
    EXPECT_EQ(std::string(bytes, got), "1\r\n");
    host_close(handle);
  }
}

TEST_F(WindowsFiles, OpensAndTheirFailures) {
  write_bytes(dir / "FILE", "x");
  write_bytes(dir / "RO", "kept");
  fs::permissions(dir / "RO",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directory(dir / "SUB");
  HostHandle handle = 0;
  // Starts as true, so the false below has to come from the call.
  bool device = true;
  // The file was made as "FILE": names are found whatever their case.
  ASSERT_EQ(host_open_input(canonical("file"), &handle, &device), HostError::none);
  EXPECT_FALSE(device);
  host_close(handle);
  EXPECT_EQ(host_open_input(canonical("MISSING"), &handle), HostError::file_missing);
  EXPECT_EQ(host_open_input(canonical("NODIR\\FILE"), &handle), HostError::path_missing);
  // A file used as a folder counts as a missing path, not as a missing file.
  EXPECT_EQ(host_open_input(canonical("FILE\\X"), &handle), HostError::path_missing);
  EXPECT_EQ(host_open_input(canonical("SUB"), &handle), HostError::access_denied);
  EXPECT_EQ(host_open_output(canonical("SUB"), &handle), HostError::access_denied);
  // Opening for output does not create the file; that is left to host_create.
  EXPECT_EQ(host_open_output(canonical("MISSING"), &handle), HostError::file_missing);
  EXPECT_EQ(host_open_output(canonical("RO"), &handle), HostError::access_denied)
      << "read-only, also where Windows would let it be opened";
  EXPECT_EQ(read_bytes(dir / "RO"), "kept");
  EXPECT_EQ(host_create(canonical("FILE")), HostError::other) << "creates only a new file";
  EXPECT_EQ(host_create(canonical("NODIR\\NEW")), HostError::path_missing);
  EXPECT_EQ(host_open_input("Q:\\FILE", &handle), HostError::path_missing) << "no drive Q:";

  // Names are taken exactly: a blank or a dot at the end stays, as on Linux.
  ASSERT_EQ(host_create(canonical("NEW ")), HostError::none);
  ASSERT_EQ(host_create(canonical("NEW.")), HostError::none);
  for (const wchar_t* name : {L"NEW ", L"NEW."}) {
    // Only an extended-length path names them; Windows' usual paths lose the blank and the dot.
    const std::wstring path = L"\\\\?\\" + (dir / name).wstring();
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    // Deleted here by the extended-length path, because the clean-up in TearDown goes by usual
    // paths, which would not find these two names.
    DeleteFileW(path.c_str());
  }
  // Had either create lost its blank or dot, there would be a file "NEW" now.
  EXPECT_EQ(host_open_input(canonical("NEW"), &handle), HostError::file_missing);
}

// A file another program holds open without sharing is refused as a sharing violation, which
// the run reports as "Permission denied".
TEST_F(WindowsFiles, AFileHeldWithoutSharing) {
  write_bytes(dir / "HELD", "x");
  // A share mode of 0 keeps out every other open that asks for data, also from this same process.
  const HANDLE held =
      CreateFileW((dir / "HELD").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HostHandle handle = 0;
  EXPECT_EQ(host_open_input(canonical("HELD"), &handle), HostError::sharing_violation);
  EXPECT_EQ(host_open_output(canonical("HELD"), &handle), HostError::sharing_violation);
  HostEntryKind kind = HostEntryKind::missing;
  EXPECT_EQ(host_check_writable(canonical("HELD"), &kind), HostError::sharing_violation);
  CloseHandle(held);
  // The same open works once the handle is closed, so it was the missing sharing that refused it,
  // not the name or the permissions.
  ASSERT_EQ(host_open_input(canonical("HELD"), &handle), HostError::none);
  host_close(handle);
}

TEST_F(WindowsFiles, WriteThenCutAtThePositionTheWritesReached) {
  // Far longer than the 6 bytes written below, so any old tail left behind would show.
  write_bytes(dir / "OUT", std::string(5000, 'o'));
  HostHandle handle = 0;
  ASSERT_EQ(host_open_output(canonical("OUT"), &handle), HostError::none);
  EXPECT_EQ(read_bytes(dir / "OUT"), std::string(5000, 'o')) << "the open changes nothing";
  std::size_t written = 0;
  // A write of no bytes is the request to cut the file at the current position, here 0. The second
  // one, after the 6 bytes, cuts at 6, so the file ends up holding just the new line.
  ASSERT_EQ(host_write(handle, "", 0, &written), HostError::none);
  ASSERT_EQ(host_write(handle, "line\r\n", 6, &written), HostError::none);
  EXPECT_EQ(written, 6u);
  ASSERT_EQ(host_write(handle, "", 0, &written), HostError::none);
  ASSERT_EQ(host_close(handle), HostError::none);
  EXPECT_EQ(read_bytes(dir / "OUT"), "line\r\n");
}

// The old bytes stay until the close, which replaces the file by a new one beside it (another
// file id), or writes a file of two names in place; an abandoned output keeps what it had.
TEST_F(WindowsFiles, AnOutputFileKeepsItsOldBytesUntilItsClose) {
  // The same id before and after means the same file on the volume, a different one that another
  // file has taken the name. Access 0 asks for attributes only and all sharing is granted, so the
  // look does not collide with other handles. The two 32-bit halves make one number: high 1 and
  // low 2 give 4294967298.
  const auto file_id = [this](const char* name) {
    const HANDLE file = CreateFileW((dir / name).wstring().c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
           information.nFileIndexLow;
  };
  write_bytes(dir / "OUT", std::string(900, 'o'));
  const unsigned long long before = file_id("OUT");
  HostHandle handle = 0;
  std::size_t written = 0;
  ASSERT_EQ(host_open_output(canonical("OUT"), &handle), HostError::none);
  ASSERT_EQ(host_write(handle, "", 0, &written), HostError::none);
  ASSERT_EQ(host_write(handle, "line\r\n", 6, &written), HostError::none);
  // Read by name while the output is still open: the cut and the 6 new bytes must not be seen yet.
  EXPECT_EQ(read_bytes(dir / "OUT"), std::string(900, 'o'));
  ASSERT_EQ(host_close(handle), HostError::none);
  EXPECT_EQ(read_bytes(dir / "OUT"), "line\r\n");
  EXPECT_NE(file_id("OUT"), before);

  ASSERT_EQ(host_open_output(canonical("OUT"), &handle), HostError::none);
  ASSERT_EQ(host_write(handle, "", 0, &written), HostError::none);
  ASSERT_EQ(host_write(handle, "gone", 4, &written), HostError::none);
  // Ends the handle as well as the output, so no host_close follows.
  host_abandon(handle);
  EXPECT_EQ(read_bytes(dir / "OUT"), "line\r\n");

  // As many bytes as the old ones go over them in place.
  const unsigned long long replaced = file_id("OUT");
  ASSERT_EQ(host_open_output(canonical("OUT"), &handle), HostError::none);
  ASSERT_EQ(host_write(handle, "", 0, &written), HostError::none);
  // The same 6 bytes in length as "line\r\n", which is what leads to the write in place and the
  // unchanged id.
  ASSERT_EQ(host_write(handle, "LINE\r\n", 6, &written), HostError::none);
  ASSERT_EQ(host_close(handle), HostError::none);
  EXPECT_EQ(read_bytes(dir / "OUT"), "LINE\r\n");
  EXPECT_EQ(file_id("OUT"), replaced);

  // With a second name on the file, replacing OUT by a new file would leave SECOND with the old
  // bytes. The 4 bytes of "both" differ in length from the 6 there, so the rule for equal sizes
  // does not decide this case.
  ASSERT_TRUE(CreateHardLinkW((dir / "SECOND").wstring().c_str(), (dir / "OUT").wstring().c_str(),
                              nullptr));
  ASSERT_EQ(host_open_output(canonical("OUT"), &handle), HostError::none);
  ASSERT_EQ(host_write(handle, "", 0, &written), HostError::none);
  ASSERT_EQ(host_write(handle, "both", 4, &written), HostError::none);
  ASSERT_EQ(host_close(handle), HostError::none);
  EXPECT_EQ(read_bytes(dir / "OUT"), "both");
  EXPECT_EQ(read_bytes(dir / "SECOND"), "both");
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // rfind from position 0 can match only at the start of the name, so npos means that the name
    // does not begin with the prefix: none of the closes or the abandon above left such a file
    // behind.
    EXPECT_EQ(entry.path().filename().string().rfind(".bex60-", 0), std::string::npos);
  }
}

// Reads by copy and in place hand out the file's bytes in order across the read-ahead block's
// edges, and a file of no bytes ends at once.
TEST_F(WindowsFiles, ReadAheadByCopyAndInPlace) {
  std::string bytes;
  // The pattern repeats every 251 bytes, so a piece lost, doubled or shifted by any other distance
  // shows in the comparison. The values run from 0 to 250 and include line ends and zeros, which
  // must come through unchanged.
  for (int i = 0; i < 100'000; ++i) bytes += static_cast<char>(i * 7 % 251);
  write_bytes(dir / "BIG", bytes);
  for (const bool in_place : {false, true}) {
    HostHandle handle = 0;
    ASSERT_EQ(host_open_input(canonical("BIG"), &handle), HostError::none);
    std::string got_all;
    for (;;) {
      std::size_t got = 0;
      if (in_place) {
        const char* at = nullptr;
        ASSERT_EQ(host_read_in_place(handle, 5000, &at, &got), HostError::none);
        // Holds at the end of the file too, where the call succeeds with a count of 0 and the
        // pointer must still not be null.
        ASSERT_NE(at, nullptr);
        got_all.append(at, got);
      } else {
        // 700 does not divide 100,000: 142 full reads make 99,400 and leave 600, so a read that is
        // not filled is met as well.
        char buffer[700];
        ASSERT_EQ(host_read(handle, buffer, sizeof buffer, &got), HostError::none);
        got_all.append(buffer, got);
      }
      // No bytes without an error is the end of the file; a shorter read is not.
      if (got == 0) break;
    }
    EXPECT_EQ(got_all, bytes) << (in_place ? "in place" : "by copy");
    host_close(handle);
  }
}

TEST_F(WindowsFiles, LooksThatChangeNothing) {
  write_bytes(dir / "FILE", "x");
  write_bytes(dir / "RO", "kept");
  fs::permissions(dir / "RO",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directory(dir / "SUB");
  HostHandle handle = 0;
  // Starts as a kind that none of the looks below should give, so a call that leaves it unset is
  // noticed.
  HostEntryKind kind = HostEntryKind::other;
  ASSERT_EQ(host_open_regular_input(canonical("FILE"), &handle, &kind), HostError::none);
  EXPECT_EQ(kind, HostEntryKind::regular);
  host_close(handle);
  // A folder is no error here, unlike with host_open_input, which gives access_denied. The kind
  // tells it apart, so callers have to check the kind before they read; no handle is closed for
  // it.
  EXPECT_EQ(host_open_regular_input(canonical("SUB"), &handle, &kind), HostError::none);
  EXPECT_EQ(kind, HostEntryKind::directory);
  EXPECT_EQ(host_open_regular_input(canonical("MISSING"), &handle, &kind), HostError::file_missing);
  // Takes a path of the host itself, not a canonical name on a drive.
  EXPECT_EQ(host_open_regular_path((dir / "FILE").string(), &handle, &kind), HostError::none);
  EXPECT_EQ(kind, HostEntryKind::regular);
  host_close(handle);

  EXPECT_EQ(host_check_writable(canonical("FILE"), &kind), HostError::none);
  // A missing file in a folder that exists counts as writable, and the kind says that it would
  // have to be created. With the folder missing too, as for NODIR below, the look fails.
  EXPECT_EQ(host_check_writable(canonical("NEW"), &kind), HostError::none);
  EXPECT_EQ(kind, HostEntryKind::missing);
  EXPECT_EQ(host_check_writable(canonical("RO"), &kind), HostError::access_denied);
  EXPECT_EQ(host_check_writable(canonical("SUB"), &kind), HostError::access_denied);
  EXPECT_EQ(kind, HostEntryKind::directory);
  EXPECT_EQ(host_check_writable(canonical("NODIR\\NEW"), &kind), HostError::path_missing);
  EXPECT_FALSE(fs::exists(dir / "NEW")) << "the look created nothing";

  std::string path;
  // Turns a canonical name back into the host's path in its shown form, without the "\\?\" prefix.
  ASSERT_TRUE(host_path_of(canonical("FILE"), &path));
  EXPECT_EQ(path, host_shown_path(L"\\\\?\\" + dir.wstring()) + "\\FILE");
}

}  // namespace
