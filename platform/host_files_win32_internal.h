// What the Windows forms of the host files share among themselves and with their unit test:
// the drives' roots, names as Windows paths, the name walk, its rule for links and the owners'
// reach, and the handles' bookkeeping.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/host_files.h"
#include "platform/host_files_internal.h"

// host_drives_win32.cpp

// The root of a drive as an extended-length path without its closing "\" ("\\?\C:",
// "\\?\D:\COLLECTION", "\\?\UNC\SERVER\SHARE"); false for no such drive.
bool host_root_path(char drive, std::wstring* root);
// Keeps the path an open tries, for host_tried_path.
void host_note_tried(const std::wstring& path);

// host_names_win32.cpp

// Bytes of a code page (437 for names, CP_ACP for the command line) as UTF-16; false when the
// memory lacks.
bool host_wide_text(const std::string& bytes, UINT code_page, std::wstring* wide);
// An extended-length path as a person writes it, in UTF-8: "C:\DIR", "\\SERVER\SHARE\DIR".
std::string host_shown_path(const std::wstring& path);
// How much of an extended-length path is its volume ("\\?\C:"), which ".." never climbs above.
std::size_t host_volume_length(const std::wstring& path);
// Maps a canonical name onto a Windows path whose folders hold no link, one part at a time. The
// folders must exist; a missing last part is taken as given (*exists false), so that a dangling
// link that may be followed names the file its target would be. After a link followed for its
// folder's owner, the rest of the walk and the file (for want) must be that owner's to reach.
HostError host_walk_name(const std::string& canonical_name, HostWant want, std::wstring* path,
                         bool* exists);
// The target of a symbolic link or a junction from its reparse data: an extended-length path,
// or (*relative) a path from the folder holding the link, which a leading "\" takes from the
// volume's root. False for any other reparse data.
bool host_link_target(const void* data, std::size_t size, std::wstring* target, bool* relative);

// host_reach_win32.cpp

// A link is followed when its owner is the run's user, the Administrators or the system; or the
// owner of the folder holding it, and then only where that owner could reach: a stranger's
// link in a shared folder could point anywhere.
enum class HostLinkTrust : unsigned char { refused, trusted, for_folder_owner };
HostLinkTrust host_may_follow_link(PSID link_owner, PSID folder_owner, PSID user);
// The run's own account; null when the system will not say.
PSID host_run_user();
// The owner of what handle stands for; *descriptor holds it and is given back with LocalFree.
PSID host_owner_of(HANDLE handle, PSECURITY_DESCRIPTOR* descriptor);
// The number a person knows an account by within its domain: the last part of its SID.
unsigned host_account_number(PSID sid);
// The owners of the links followed for their folder's owner alone: the walk leads only where
// each of them could reach.
constexpr int REACH_OWNERS = 4;
struct Reach {
  BYTE owners[REACH_OWNERS][SECURITY_MAX_SID_SIZE];
  int count = 0;
};
// Whether every owner of the reach is granted access to path (a path to open, a volume's root
// with its "") by its security descriptor.
bool host_reach_allows(const Reach& reach, const std::wstring& path, ACCESS_MASK access);

// host_replace_win32.cpp

// After host_open_output's judgement, for a disk file of size bytes opened at path with links
// names: its new bytes are held to the close, which writes them over the old ones in one write
// where they are as many, else puts them into a new file beside it and replaces it by that
// (keeping its attributes and access list), or, for a file of more names or a folder that takes
// no new file, writes them over the old ones and cuts it.
HostError host_begin_output(HostHandle handle, const std::wstring& path, DWORD links,
                            ULONGLONG size);
// host_write and host_close of a handle host_begin_output took: false for any other handle.
// keep false leaves the file as it was before the open.
bool host_output_write(HostHandle handle, const char* bytes, std::size_t size, std::size_t* written,
                       HostError* result);
bool host_output_close(HostHandle handle, bool keep, HostError* result);

// host_io_win32.cpp

HANDLE host_win32_handle(HostHandle handle);
// Windows uses only the low 32 bits of a handle, so that a handle fits the programs' number.
HostHandle host_handle_of(HANDLE handle);
