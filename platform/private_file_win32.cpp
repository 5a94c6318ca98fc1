// Files for secrets on Windows: an access list of their own instead of permission bits.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// Whether an allowed entry's trustee may hold a secret of this user: the user (the owner),
// the system, or the administrators, who can read every file anyway.
bool IsTrustedSid(PSID sid, PSID owner) {
  if (owner != nullptr && EqualSid(sid, owner)) return true;
  return IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(sid, WinCreatorOwnerSid);
}

}  // namespace

FileHandle CreatePrivateFile(const std::string& path) {
  // Protected (no inherited entries), full access for the owner and nobody else.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    FailWithLastError();
    return kNoFile;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  return DescriptorOfHandle(h, _O_WRONLY | _O_BINARY);
}

bool IsPrivateFile(FileHandle file, FileMode* mode) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file));
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD r =
      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (r != ERROR_SUCCESS) {
    errno = ErrnoFromWin32(r);
    return false;
  }
  // No access list at all grants everyone everything.
  bool closed = dacl != nullptr;
  for (DWORD i = 0; closed && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      closed = false;
      break;
    }
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    closed = IsTrustedSid(sid, owner);
  }
  LocalFree(descriptor);
  *mode = closed ? 0600 : 0644;
  return closed;
}

}  // namespace platform
