// tqsuite-grant: run by the installer as administrator. The suite's users (BUILTIN\Users) get
// write access to exactly two places and nothing else: the program folder
// %ProgramData%\TQSUITE\programs (where the suite's programs are downloaded to) and the settings
// key HKLM\SOFTWARE\TQCONF in the 32-bit view (which the suite's 32-bit programs share). The
// administrator's layer (SOFTWARE\Policies\TQCONF), the system folder and the program's own
// folder stay the administrators'. Both grants are inherited by what is created below them.
// Exit status 0 when both are in place, 1 otherwise (the reason on the standard error).
#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>
#include <cstdio>
#include <string>

namespace {

bool Fail(const wchar_t* what, DWORD code) {
  std::fwprintf(stderr, L"tqsuite-grant: %ls (error %lu)\n", what, code);
  return false;
}

// The DACL of `object` with one more inheritable entry allowing `rights` to BUILTIN\Users.
bool GrantUsers(HANDLE object, SE_OBJECT_TYPE type, DWORD rights, const wchar_t* what) {
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = ::GetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return Fail(what, rc);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID users = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0,
                                  &users)) {
    ::LocalFree(sd);
    return Fail(what, ::GetLastError());
  }
  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = rights;
  entry.grfAccessMode = GRANT_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(users);
  PACL updated = nullptr;
  rc = ::SetEntriesInAclW(1, &entry, old, &updated);
  if (rc == ERROR_SUCCESS)
    rc = ::SetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, updated, nullptr);
  ::LocalFree(updated);
  ::FreeSid(users);
  ::LocalFree(sd);
  return rc == ERROR_SUCCESS || Fail(what, rc);
}

bool ProgramFolder() {
  wchar_t* base = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &base))) return Fail(L"no ProgramData", 0);
  std::wstring folder = std::wstring(base) + L"\\TQSUITE";
  ::CoTaskMemFree(base);
  ::CreateDirectoryW(folder.c_str(), nullptr);
  folder += L"\\programs";
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return Fail(L"cannot create the program folder", ::GetLastError());
  HANDLE h = ::CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(L"cannot open the program folder", ::GetLastError());
  const bool ok = GrantUsers(h, SE_FILE_OBJECT, FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE,
                             L"cannot grant the program folder");
  ::CloseHandle(h);
  return ok;
}

bool SettingsKey() {
  HKEY key = nullptr;
  const LONG rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TQCONF", 0, nullptr, 0,
                                    READ_CONTROL | WRITE_DAC | KEY_WOW64_32KEY, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return Fail(L"cannot create the settings key", static_cast<DWORD>(rc));
  const bool ok = GrantUsers(key, SE_REGISTRY_KEY, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE,
                             L"cannot grant the settings key");
  ::RegCloseKey(key);
  return ok;
}

}  // namespace

int wmain() {
  const bool folder = ProgramFolder();
  const bool key = SettingsKey();
  return folder && key ? 0 : 1;
}
