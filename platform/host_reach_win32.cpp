// Files of the host on Windows, the owners' reach: who a link is followed for, and whether a
// link followed only for the owner of its folder leads the run where that owner could reach,
// judged by the security descriptors.

#include "platform/host_files_win32_internal.h"

#include <aclapi.h>
#include <authz.h>
#include <windows.h>

// Null when the token cannot be opened or read; nothing is kept then, so the next call asks again.
// The SID lies in the static storage, so it outlives the call and is not the caller's to free.
PSID host_run_user() {
  static union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } storage;
  static bool known = false;
  if (!known) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    known = GetTokenInformation(token, TokenUser, &storage, sizeof storage, &size) != 0;
    CloseHandle(token);
  }
  return known ? storage.user.User.Sid : nullptr;
}

// The SID returned points into *descriptor: the caller keeps the descriptor as long as it uses the
// SID, then gives it to LocalFree. Null when the query fails.
PSID host_owner_of(HANDLE handle, PSECURITY_DESCRIPTOR* descriptor) {
  PSID owner = nullptr;
  *descriptor = nullptr;
  const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, descriptor);
  return error == ERROR_SUCCESS ? owner : nullptr;
}

// The last part of the SID: S-1-5-32-544 gives 544. A SID that is null, invalid or without parts
// gives 0, which also keeps the index below from wrapping.
unsigned host_account_number(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0) return 0;
  return static_cast<unsigned>(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1U));
}

// Every owner in the reach must be granted all of access, so one refusal ends the loop. An empty
// reach limits nothing; a descriptor or context that cannot be had refuses.
bool host_reach_allows(const Reach& reach, const std::wstring& path, ACCESS_MASK access) {
  if (reach.count == 0) return true;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(
          path.c_str(), SE_FILE_OBJECT,
          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  AUTHZ_RESOURCE_MANAGER_HANDLE manager = nullptr;
  bool allowed = AuthzInitializeResourceManager(AUTHZ_RM_FLAG_NO_AUDIT, nullptr, nullptr, nullptr,
                                                nullptr, &manager) != 0;
  for (int i = 0; allowed && i < reach.count; ++i) {
    AUTHZ_CLIENT_CONTEXT_HANDLE client = nullptr;
    LUID unused{};
    auto* owner = const_cast<BYTE*>(reach.owners[i]);
    if (!AuthzInitializeContextFromSid(0, owner, manager, nullptr, unused, nullptr, &client)) {
      allowed = false;
      break;
    }
    AUTHZ_ACCESS_REQUEST request{};
    request.DesiredAccess = access;
    ACCESS_MASK granted = 0;
    DWORD error = ERROR_ACCESS_DENIED;
    AUTHZ_ACCESS_REPLY reply{};
    reply.ResultListLength = 1;
    reply.GrantedAccessMask = &granted;
    reply.Error = &error;
    // The call's own result tells only that the check ran; the verdict for this owner is in error.
    allowed = AuthzAccessCheck(0, client, &request, nullptr, descriptor, nullptr, 0, &reply,
                               nullptr) != 0 &&
              error == ERROR_SUCCESS;
    AuthzFreeContext(client);
  }
  if (manager != nullptr) AuthzFreeResourceManager(manager);
  LocalFree(descriptor);
  return allowed;
}

// The order decides: a link of the run's own user is trusted even where that user owns the folder
// too, and for_folder_owner is left for other accounts. A null user or folder_owner matches
// nothing.
HostLinkTrust host_may_follow_link(PSID link_owner, PSID folder_owner, PSID user) {
  if (link_owner == nullptr || !IsValidSid(link_owner)) return HostLinkTrust::refused;
  if (user != nullptr && EqualSid(link_owner, user)) return HostLinkTrust::trusted;
  if (IsWellKnownSid(link_owner, WinBuiltinAdministratorsSid) ||
      IsWellKnownSid(link_owner, WinLocalSystemSid)) {
    return HostLinkTrust::trusted;
  }
  if (folder_owner != nullptr && IsValidSid(folder_owner) && EqualSid(link_owner, folder_owner)) {
    return HostLinkTrust::for_folder_owner;
  }
  return HostLinkTrust::refused;
}
