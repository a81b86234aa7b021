// Files of the host by handle, under the drive letters and upper-case names the programs use:
// the drive map, case-insensitive name lookup, and host errors sorted into a few kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class HostError : std::uint8_t {
  none,
  file_missing,       // the last part of the name does not exist
  path_missing,       // a directory of the path does not exist
  access_denied,      // refused, read-only, or a directory where a file is expected
  sharing_violation,  // a lock or busy file
  no_handles,
  no_room,    // the disk or quota cannot take a new entry
  disk_full,  // a write that the disk cannot take
  write_protected,
  io_error,
  no_device,
  not_ready,
  no_memory,  // the host or this layer could not have the memory the call needs
  timed_out,  // a pipe's other side gave or took nothing within the transfer bound
  other,
};

using HostHandle = int;

// Reads the drive map from BEX_DRIVE_<letter> and the working directory; makes sure
// descriptors 0 to 2 are open. False when the set-up cannot be made.
bool host_start_files();
// After a failed host_start_files: true when it was memory that was lacking.
bool host_start_lacked_memory();

// After a failed host_start_files, what failed, for a report that names the setting or the
// folder and what mends it. Kept off the heap; texts in UTF-8, cut to fit.
enum class HostStartProblem : std::uint8_t {
  none,
  other,                // memory, descriptors 0 to 2, or the host's own calls
  drive_empty,          // BEX_DRIVE_<letter> is set but empty
  drive_quoted,         // its value is in quotes (cmd's set keeps them)
  drive_missing,        // it names nothing that exists
  drive_not_folder,     // it names a file
  drive_unreachable,    // it names what this user may not reach
  working_on_no_drive,  // the working folder lies below no drive's folder (a UNC path)
  working_unreachable,  // the working folder cannot be had (removed, say)
};
struct HostStartNote {
  HostStartProblem problem = HostStartProblem::none;
  char letter = 0;        // the drive of the setting, or a free one for the working folder
  char value[1024] = {};  // the setting's value, or the working folder
  // The setting that would mend it, as the host's shell sets it: "BEX_DRIVE_D=/srv/bbs".
  char remedy[1100] = {};
};
const HostStartNote& host_start_note();

// The file the last open or creation of a file by its canonical name (a look's too) tried: its host
// path as found on the disk, or as named from where the walk stopped; relative to the working
// directory when it lies below it. Kept off the heap, for a failure's report; empty before the
// first.
const char* host_tried_path();

char host_current_drive();
// The current directory of a drive, "\"-separated without its leading "\"; false if no such drive.
bool host_current_directory(char drive, std::string* directory);

// canonical names: "X:" then a path whose separators are "\" or "/". A symbolic link met on the
// way is followed only when owned by the effective user, by root or by the owner of the directory
// holding it; any other is access_denied. A link followed for the last reason alone leads only
// where its owner could reach: past it the walk opens each part relative to the folder before,
// root as that owner (so a new file is the owner's), another user judging the owner's bits on
// what it opened and refusing an ACL (a file of its own with one name in a folder that owner may
// write counts as writable); else access_denied. A pipe without a writer (input) or reader
// (output), a socket, and a character or block device (judged on what was opened, before any
// transfer) are access_denied, never waited on. *character_device, when given, tells what was
// opened: never a device on this host.
HostError host_open_input(const std::string& canonical_name, HostHandle* handle,
                          bool* character_device = nullptr);
// Opens an existing file for writing without touching it; file_missing when there is none.
HostError host_open_output(const std::string& canonical_name, HostHandle* handle,
                           bool* character_device = nullptr);
// Creates the file (upper-case last part as given, mode 0666 less the umask) and closes it; a
// dangling link that may be followed gets its target created.
HostError host_create(const std::string& canonical_name);

// Reads up to size bytes into buffer. A regular file opened for input gets a read-ahead block
// when memory allows; without one it is read by plain reads of the size asked. A pipe's read or
// write that waits longer than the transfer bound without progress (30 s, or the 1 to 60 s of
// BEX_TRANSFER_TIMEOUT) is timed_out.
HostError host_read(HostHandle handle, char* buffer, std::size_t size, std::size_t* got);
// Like host_read, but hands out up to size bytes of a regular file's read-ahead block in place:
// *bytes points into the block and stays valid until the next read or the close of handle. For a
// handle without read-ahead *bytes is null and nothing is read: the caller reads by copy.
HostError host_read_in_place(HostHandle handle, std::size_t size, const char** bytes,
                             std::size_t* got);
// A write of zero bytes cuts the file off at the current position.
HostError host_write(HostHandle handle, const char* bytes, std::size_t size, std::size_t* written);
// For a regular file opened for output the close gives it the bytes written since the open,
// whole: until then it keeps its old bytes.
HostError host_close(HostHandle handle);
// A close after a failure: a regular file opened for output keeps the bytes it had at its open
// (one that host_create made stays empty), and nothing is reported.
void host_abandon(HostHandle handle);
// For a run ended by a signal, from its handler: the new files not yet renamed over the files
// they replace are removed. Only calls that a signal handler may make.
void host_drop_new_files();

// For a look at the files that changes nothing and never waits: no lock, no read-ahead, no
// access time where the host allows. The kind of the entry a canonical name names.
enum class HostEntryKind : std::uint8_t { missing, regular, directory, named_pipe, device, other };
// Opens only a regular file for reading; any other kind is left unopened and reported in *kind.
// Names are walked and links judged as an open judges them, and the result is opened refusing
// any link, so one swapped in since the walk is access_denied.
// A file that runs write (a header) is looked at only where a run would write it: another
// user's, or one with more names, in a folder other users may write is access_denied.
enum class HostLook : std::uint8_t { input, written };
HostError host_open_regular_input(const std::string& canonical_name, HostHandle* handle,
                                  HostEntryKind* kind, HostLook look = HostLook::input);
// Whether a run could open the file for output or create it; none when it could.
HostError host_check_writable(const std::string& canonical_name, HostEntryKind* kind);
// Whether an existing file is refused for writing as another user's, or one with more names, in
// a folder other users may write.
bool host_planted_file(const std::string& canonical_name);
// Where the walk to a canonical name stops, and why, for advice on an open it refuses: the
// host path of what it met (for folder_missing the first folder that does not exist), whether
// a link was followed before it, and the owner of the link concerned. for_output judges it as
// an open for writing or creating judges it, else as one for reading.
enum class HostWalkStop : std::uint8_t {
  none,  // the walk gets to the file, or to where a new one would go
  folder_missing,
  not_a_folder,   // a part before the last is a file
  folder_closed,  // a folder that may not be searched
  link_refused,   // a link the link rule does not follow
  out_of_reach,   // a link followed for its folder's owner leads where that owner cannot reach
  link_loop,      // more links than one name may meet
  other,
};
struct HostWalkNote {
  HostWalkStop stop = HostWalkStop::none;
  std::string at;
  bool after_link = false;
  unsigned owner = 0;
};
HostWalkNote host_walk_note(const std::string& canonical_name, bool for_output);
// The host path of a canonical name (the directories must exist), and of a drive's root.
bool host_path_of(const std::string& canonical_name, std::string* path);
bool host_drive_root(char drive, std::string* root);
// The same for a host path as given on the command line, walked by the same rule for links.
HostError host_open_regular_path(const std::string& path, HostHandle* handle, HostEntryKind* kind,
                                 HostLook look = HostLook::input);
