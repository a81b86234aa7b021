// What the Linux forms of the host files share among themselves behind host_files.h: host paths
// kept off the heap, the parts of a name still to walk, the owners' reach, and the calls that
// cross between the drive map (host_drives), the names (host_names), the owners' reach
// (host_reach), the output side (host_replace), the transfers (host_io) and the looks.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host_files.h"
#include "platform/host_files_internal.h"

// A host path kept off the heap: the root is the empty text, each part adds "/" and its name.
// Left unset until start_walk, as every open builds two.
struct HostPath {
  char text[PATH_MAX];
  std::size_t length = 0;
};

// The parts of a name still to walk, "/"-separated. A link's target goes in front of what
// follows the link; parts from dos_from on come from the canonical name and match in any case.
struct PendingParts {
  char text[PATH_MAX];
  std::size_t length = 0;
  std::size_t next = 0;
  std::size_t dos_from = 0;
};

// The path as the host takes it: the root is "/".
inline const char* c_path(const HostPath& path) {
  return path.length == 0 ? "/" : path.text;
}

// Takes the last part off, back to the folder holding it.
inline void drop_part(HostPath* path) {
  while (path->length > 0 && path->text[path->length - 1] != '/') --path->length;
  if (path->length > 0) --path->length;
  path->text[path->length] = '\0';
}

// A character or block device is never opened for a transfer: it may give bytes without end,
// take none, or be a terminal. Judged on the status of what was opened.
inline bool host_is_device(const struct stat& status) {
  return S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
}

// A link followed only because it belongs to the owner of the folder holding it leads the rest
// of the walk to nothing that owner could not reach itself. From that link on, the walk holds a
// descriptor of each folder it stands in and opens each part relative to it, refusing links
// the rule does not follow, so a folder swapped under the walk is met as what it is. A run of
// root's makes those opens with the first owner's identity (its user, group and groups), so
// that the kernel judges them; an owner whose identity the run cannot take is judged on the
// status of each descriptor, by owner, group and mode bits, and an entry with an ACL is refused
// to it. The owners met so, with their groups, off the heap: a name whose links pass through
// more of them is refused.
constexpr int REACH_OWNERS = 4;
constexpr int REACH_GROUPS = 64;

struct ReachOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  bool known = false;  // whether the user database gave its group and groups
  int group_count = 0;
  gid_t groups[REACH_GROUPS];
};

struct Reach {
  int count = 0;
  ReachOwner owners[REACH_OWNERS];
  int acting = -1;     // the owner whose identity the opens take; -1: the run's own
  int folder_fd = -1;  // while count > 0, the folder the walk stands in
  int entry_fd = -1;   // while count > 0, the last part found in it, opened as a path only
  struct stat folder;  // the status of folder_fd
  Reach() = default;
  Reach(const Reach&) = delete;
  Reach& operator=(const Reach&) = delete;
  ~Reach();
};

// host_drives.cpp

// The host directory a drive letter stands for; null for no mapped drive.
const std::string* host_mapped_root(char drive);
// Keeps the host path an open tries, for host_tried_path.
void host_note_tried(const char* path);

// host_names.cpp

// Whether the size bytes of a spell the name b, regardless of ASCII case.
bool host_same_ignoring_case(const char* a, std::size_t size, const char* b);
// Of a folder's listing, which it closes: the first entry in byte order whose name is name
// regardless of case, into spelling (NAME_MAX + 1 bytes). 0, ENOENT, or the errno of a listing
// cut off (ENOTDIR for a folder gone under it).
int host_pick_spelling(DIR* listing, const char* name, std::size_t size, char* spelling);
// Adds "/" and a name to *path; false when it would not fit.
bool host_add_part(HostPath* path, const char* name, std::size_t size);

// A canonical name as a host path without links: the walk from its drive's root.
HostError host_walk_name(const std::string& canonical_name, HostPath* path, bool* exists,
                         HostWant want, Reach* reach);
// The walk of parts from *path, the rule for links applied to each link met; a note, when
// given, is told where and why the walk stops short.
HostError host_walk_parts(HostPath* path, PendingParts& parts, HostWant want, bool* exists,
                          Reach* reach, HostWalkNote* note = nullptr);
// open() again after a signal.
int host_open_retrying(const char* path, int flags, mode_t mode = 0);
// An open that meets no symbolic link in any part of path; -1 with ENOSYS where the kernel
// cannot refuse them so.
int host_open_refusing_links(const char* path, int flags, mode_t mode);

// host_reach.cpp

// Whether every owner of the reach that the kernel does not judge holds all of bits (read 4,
// write 2, search 1) on an entry of status, as the kernel would judge that user.
bool host_all_may(const Reach& reach, const struct stat& status, mode_t bits);
// Whether the owners met on the way may reach the file of status, open as fd, for want.
bool host_reach_allows(const Reach& reach, int fd, const struct stat& status, HostWant want);
// Adds the owner of a link to the reach, with the groups the user database gives it.
HostError host_add_owner(Reach* reach, uid_t uid);
// The folder owner's link at the end of *path, owned by owner, begins the reach: the folder
// holding it is opened and must be owner's, the link is read from it into target (*size bytes),
// and *path is left at that folder.
HostError host_reach_begin(HostPath* path, uid_t owner, char* target, std::size_t capacity,
                           std::size_t* size, Reach* reach);
// The link last found under a reach, read into target; *path is left at its folder. A link of
// the folder's owner adds that owner.
HostError host_reach_link(HostPath* path, uid_t owner, char* target, std::size_t capacity,
                          std::size_t* size, Reach* reach);
// The owners must be able to search the folder the walk stands in.
HostError host_reach_search(const Reach& reach);
// Moves the walk under a reach to the root, or to the folder above.
HostError host_reach_root(HostPath* path, Reach* reach);
HostError host_reach_up(HostPath* path, Reach* reach);
// Finds name in the folder under a reach as find_entry does (the exact spelling first; with
// any_case the first in byte order) and keeps it in entry_fd; *directory gets its spelling.
int host_reach_find(HostPath* directory, const char* name, std::size_t size, bool any_case,
                    struct stat* status, Reach* reach);
// The folder found last becomes the one the walk stands in.
void host_reach_enter(Reach* reach, const struct stat& status);
// Whether the owners may create an entry in the folder the walk stands in.
bool host_reach_may_create(const Reach& reach);
// Opens the last part of path relative to the folder under a reach, refusing a link, with the
// acting owner's identity; -1 with errno as open() sets it.
int host_reach_open(const Reach& reach, const HostPath& path, int flags, mode_t mode);
// Whether the acting owner and the run's user may have access (W_OK, R_OK) to what fd stands
// for, as an open would be judged; for --check.
bool host_reach_access(const Reach& reach, int fd, int mode);
// False while the run's own identity could not be taken back after an open as an owner, and
// cannot be now: no open may be made then.
bool host_identity_sound();

// host_replace.cpp

// For a test whose child takes other ids: the process and ids the outputs asked once are asked
// again.
void host_forget_run_ids();
// After host_open_output has judged the file opened at path (the walk's, without links): a
// regular one gets its new bytes at the close (the bytes written held until then), in one write
// over the old ones where they are as many and fit a page, by a new file renamed over it where
// that keeps its owner, group, mode and only name, else by one write and the cut; a pipe or
// device is written as the bytes come. access_denied for a file
// host_planted refuses, or when the folder holding path no longer holds the file opened.
// held_folder, when not -1, is the folder a walk past an owner's link holds: the file is then
// rewritten in place, never replaced by a file of the run's.
HostError host_begin_output(int fd, const struct stat& status, const HostPath& path,
                            int held_folder, uid_t trusted);
// host_write and host_close of a handle host_begin_output took: false for any other handle.
// keep false leaves the file as it was before the open.
bool host_output_write(int fd, const char* bytes, std::size_t size, std::size_t* written,
                       HostError* result);
bool host_output_close(int fd, bool keep, HostError* result);
// Whether a file of status is not to be trusted in a folder of folder_status: the folder may be
// written by users other than the run's (others, or a group not the run's), and the file has
// more than one name or belongs to neither the run's user nor the folder's owner.
// trusted: the folder owner the run acts for past that owner's link (whose own files count as
// the run's), or NO_USER.
constexpr uid_t NO_USER = static_cast<uid_t>(-1);
bool host_planted(const struct stat& folder, const struct stat& file, uid_t trusted = NO_USER);
// The folder holding path's last part, opened as a path only and refusing links; *name points
// at that part in path. -1 with errno on failure.
int host_open_folder_of(const HostPath& path, const char** name);
// For a file of status opened at path: access_denied when host_planted refuses it in the folder
// that holds it, or when that folder no longer holds it.
HostError host_judge_folder(const HostPath& path, const struct stat& status,
                            uid_t trusted = NO_USER);
// The owner a walk past an owner's link acts for, or NO_USER.
inline uid_t host_trusted_owner(const Reach& reach) {
  return reach.acting >= 0 ? reach.owners[reach.acting].uid : NO_USER;
}

// host_io.cpp

// A pipe opened for reading is refused unless a writer is there or data waits in it.
HostError host_look_for_writer(int fd);
// Lets go of the byte the look at a pipe took, for a handle closed before its first read.
void host_forget_held_byte(int fd);
