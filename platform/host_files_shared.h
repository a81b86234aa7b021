// What the four parts of the host files share behind host_files.h: host paths kept off the
// heap, the parts of a name still to walk, the owners' reach, and the calls that cross between
// the drive map (host_drives), the names (host_names), the transfers (host_io) and the looks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host_files.h"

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

// What the file at the end of a walk is opened for; write covers creating it.
enum class Want : std::uint8_t { nothing, read, write };

// A link followed only because it belongs to the owner of the folder holding it leads the rest
// of the walk to nothing that owner could not reach itself. The owners met so, with their
// groups, off the heap: a name whose links pass through more of them is refused.
constexpr int REACH_OWNERS = 4;
constexpr int REACH_GROUPS = 64;

struct ReachOwner {
  uid_t uid = 0;
  int group_count = 0;
  gid_t groups[REACH_GROUPS];
};

struct Reach {
  int count = 0;
  ReachOwner owners[REACH_OWNERS];
  struct stat folder;  // the last folder searched while count > 0
};

// host_drives.cpp

// The host directory a drive letter stands for; null for no mapped drive.
const std::string* host_mapped_root(char drive);

// host_names.cpp

// A canonical name as a host path without links: the walk from its drive's root.
HostError host_walk_name(const std::string& canonical_name, HostPath* path, bool* exists, Want want,
                         Reach* reach);
// The walk of parts from *path, the rule for links applied to each link met; a note, when
// given, is told where and why the walk stops short.
HostError host_walk_parts(HostPath* path, PendingParts& parts, Want want, bool* exists,
                          Reach* reach, HostWalkNote* note = nullptr);
// open() again after a signal.
int host_open_retrying(const char* path, int flags, mode_t mode = 0);
// An open that meets no symbolic link in any part of path; -1 with ENOSYS where the kernel
// cannot refuse them so.
int host_open_refusing_links(const char* path, int flags, mode_t mode);

// host_reach.cpp

// Whether every owner of the reach holds all of bits (read 4, write 2, search 1) on an entry of
// status, as the kernel would judge that user.
bool host_all_may(const Reach& reach, const struct stat& status, mode_t bits);
// Whether the owners met on the way may reach the file of status for want.
bool host_reach_allows(const Reach& reach, const struct stat& status, Want want);
// Adds the owner of a link to the reach, with the groups the user database gives it.
HostError host_add_owner(Reach* reach, uid_t uid);
// The owners must be able to search a folder the walk looks into; its status is kept.
HostError host_search_folder(const HostPath& directory, Reach* reach);

// host_replace.cpp

// After host_open_output has judged the file opened at path (the walk's, without links): a
// regular one gets its new bytes at the close (the bytes written held until then), in one write
// over the old ones where they are as many and fit a page, by a new file renamed over it where
// that keeps its owner, group, mode and only name, else by one write and the cut; a pipe or
// device is written as the bytes come. access_denied for a file
// host_planted refuses, or when the folder holding path no longer holds the file opened.
HostError host_begin_output(int fd, const struct stat& status, const HostPath& path);
// host_write and host_close of a handle host_begin_output took: false for any other handle.
// keep false leaves the file as it was before the open.
bool host_output_write(int fd, const char* bytes, std::size_t size, std::size_t* written,
                       HostError* result);
bool host_output_close(int fd, bool keep, HostError* result);
// Whether a file of status is not to be trusted in a folder of folder_status: the folder may be
// written by users other than the run's (others, or a group not the run's), and the file has
// more than one name or belongs to neither the run's user nor the folder's owner.
bool host_planted(const struct stat& folder, const struct stat& file);
// The folder holding path's last part, opened as a path only and refusing links; *name points
// at that part in path. -1 with errno on failure.
int host_open_folder_of(const HostPath& path, const char** name);
// For a file of status opened at path: access_denied when host_planted refuses it in the folder
// that holds it, or when that folder no longer holds it.
HostError host_judge_folder(const HostPath& path, const struct stat& status);

// host_io.cpp

// A pipe opened for reading is refused unless a writer is there or data waits in it.
HostError host_look_for_writer(int fd);
// Lets go of the byte the look at a pipe took, for a handle closed before its first read.
void host_forget_held_byte(int fd);
