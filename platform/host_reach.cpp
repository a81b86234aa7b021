// Files of the host, the owners' reach: a link followed only for the owner of its folder leads
// the run to nothing that owner could not reach itself, judged by owner, group and mode bits.
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_shared.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Whether owner's permission bits on an entry of status hold all of bits (read 4, write 2,
// search 1), as the kernel would judge that user.
bool owner_may(const ReachOwner& owner, const struct stat& status, mode_t bits) {
  int shift = 0;
  if (status.st_uid == owner.uid) {
    shift = 6;
  } else {
    for (int i = 0; i < owner.group_count; ++i) {
      if (owner.groups[i] == status.st_gid) shift = 3;
    }
  }
  return ((status.st_mode >> shift) & bits) == bits;
}

}  // namespace

bool host_all_may(const Reach& reach, const struct stat& status, mode_t bits) {
  for (int i = 0; i < reach.count; ++i) {
    if (!owner_may(reach.owners[i], status, bits)) return false;
  }
  return true;
}

namespace {

// Whether the owners could put their own bytes at the end of the walk: by the file's bits, or,
// for a file of the run's own user with no other name (what the run itself created there), by
// a folder they may write, where they could replace it.
bool all_may_write(const Reach& reach, const struct stat& status) {
  if (host_all_may(reach, status, S_IWOTH)) return true;
  if (status.st_uid != geteuid() || status.st_nlink != 1) return false;
  if (!host_all_may(reach, reach.folder, S_IWOTH | S_IXOTH)) return false;
  if ((reach.folder.st_mode & S_ISVTX) == 0) return true;
  for (int i = 0; i < reach.count; ++i) {
    if (reach.folder.st_uid != reach.owners[i].uid) return false;
  }
  return true;
}

}  // namespace

bool host_reach_allows(const Reach& reach, const struct stat& status, Want want) {
  if (reach.count == 0 || want == Want::nothing) return true;
  return want == Want::read ? host_all_may(reach, status, S_IROTH) : all_may_write(reach, status);
}

// Adds the owner of a link to the reach, with the groups the user database gives it. Without
// an entry, or with more groups than are kept, only what is known counts: less is reached.
HostError host_add_owner(Reach* reach, uid_t uid) {
  for (int i = 0; i < reach->count; ++i) {
    if (reach->owners[i].uid == uid) return HostError::none;
  }
  if (reach->count == REACH_OWNERS) return HostError::access_denied;
  ReachOwner& owner = reach->owners[reach->count];
  owner.uid = uid;
  owner.group_count = 0;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  const int error = getpwuid_r(uid, &entry, buffer, sizeof buffer, &found);
  if (error == ENOMEM) return HostError::no_memory;
  if (error == 0 && found != nullptr) {
    int count = REACH_GROUPS;
    if (getgrouplist(entry.pw_name, entry.pw_gid, owner.groups, &count) >= 0) {
      owner.group_count = count;
    } else {
      owner.groups[0] = entry.pw_gid;
      owner.group_count = 1;
    }
  }
  ++reach->count;
  return HostError::none;
}

// The owners must be able to search a folder the walk looks into; its status is kept for a
// file created or replaced there.
HostError host_search_folder(const HostPath& directory, Reach* reach) {
  if (stat(c_path(directory), &reach->folder) != 0) {
    return errno == ENOENT ? HostError::path_missing : host_error_kind(errno);
  }
  return host_all_may(*reach, reach->folder, S_IXOTH) ? HostError::none : HostError::access_denied;
}
