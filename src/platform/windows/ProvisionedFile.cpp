// Provisioned files on Windows. The file is opened once (CreateFileW, shared for reading only, so
// nobody writes or deletes it while it is checked and read; FILE_FLAG_OPEN_REPARSE_POINT, so a
// link in its place is looked at rather than followed), checked through that handle and read from
// it. Trust comes from the security descriptors:
//   - the owner is one of the administrator's accounts (BUILTIN\Administrators, SYSTEM,
//     TrustedInstaller) or the user running the program;
//   - the file's DACL lets nobody else change it: no write, append, delete or change of DACL or
//     owner for any other account (Users, Authenticated Users, Everyone, another user, ...);
//   - no folder above it lets anybody else replace an entry in it: no delete-child right, no
//     delete of the folder itself, no change of its DACL or owner, and an owner of the same
//     circle. Adding a new entry is allowed: the root of a drive lets every user create folders,
//     and a file somebody else created is refused by its owner anyway. The one folder the caller
//     names (the system folder, which the suite's users may write) is exempt, as on Linux.
// A DACL missing altogether grants everything to everyone. Deny entries are not weighed: the
// check asks whether any other account is granted a right, which is the safe side.
#include "platform/ProvisionedFile.h"

#include <windows.h>
// (after windows.h)
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>

#include "platform/Paths.h"
#include "platform/windows/Wide.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// A SID made once and kept for the process's life.
struct Sid {
  std::unique_ptr<BYTE[]> bytes;
  PSID get() const { return bytes.get(); }
};

Sid WellKnown(WELL_KNOWN_SID_TYPE type) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  Sid sid{std::make_unique<BYTE[]>(size)};
  if (!::CreateWellKnownSid(type, nullptr, sid.get(), &size)) sid.bytes.reset();
  return sid;
}

Sid FromString(const wchar_t* text) {
  PSID parsed = nullptr;
  Sid sid;
  if (::ConvertStringSidToSidW(text, &parsed)) {
    const DWORD size = ::GetLengthSid(parsed);
    sid.bytes = std::make_unique<BYTE[]>(size);
    ::CopySid(size, sid.get(), parsed);
    ::LocalFree(parsed);
  }
  return sid;
}

Sid CurrentUser() {
  Sid sid;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<BYTE[]>(size);
  if (size && ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    const DWORD length = ::GetLengthSid(user);
    sid.bytes = std::make_unique<BYTE[]>(length);
    ::CopySid(length, sid.get(), user);
  }
  ::CloseHandle(token);
  return sid;
}

// The accounts a provisioned file may come from: the administrator's, and this user's own.
bool Trusted(PSID sid) {
  static const Sid administrators = WellKnown(WinBuiltinAdministratorsSid);
  static const Sid system = WellKnown(WinLocalSystemSid);
  static const Sid trustedInstaller = FromString(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
  static const Sid user = CurrentUser();
  // "OWNER RIGHTS" stands for the owner, who is checked on its own.
  static const Sid ownerRights = FromString(L"S-1-3-4");
  if (!sid || !::IsValidSid(sid)) return false;
  for (const Sid* s : {&administrators, &system, &trustedInstaller, &user, &ownerRights})
    if (s->get() && ::EqualSid(sid, s->get())) return true;
  return false;
}

// The rights that change a file: its content, or it as a whole (delete, then put another in its
// place), or who may do so.
constexpr ACCESS_MASK kFileChange =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// The rights that let somebody replace an entry of a folder, or the folder itself.
constexpr ACCESS_MASK kFolderReplace = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// Whether the DACL grants any of the rights to an account outside the trusted ones. Entries that
// only pass down to children (INHERIT_ONLY_ACE) do not apply to the object itself.
bool OthersGranted(PACL dacl, ACCESS_MASK rights) {
  if (!dacl) return true;  // no DACL: everyone may do everything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return true;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & rights) == 0) continue;
    if (!Trusted(const_cast<DWORD*>(&allowed->SidStart))) return true;
  }
  return false;
}

std::string AccountName(PSID sid) {
  if (!sid) return "?";
  wchar_t name[256], domain[256];
  DWORD nameLength = 256, domainLength = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
    return win::Utf8(domainLength ? std::wstring(domain) + L"\\" + name : std::wstring(name));
  wchar_t* text = nullptr;
  std::string out = "?";
  if (::ConvertSidToStringSidW(sid, &text)) out = win::Utf8(text);
  ::LocalFree(text);
  return out;
}

// An owner and a DACL, freed with the descriptor that holds them.
struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ERROR_SUCCESS;
  Security() = default;
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  ~Security() { ::LocalFree(descriptor); }
};

constexpr SECURITY_INFORMATION kOwnerAndDacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

void OfHandle(HANDLE handle, Security& s) {
  s.error =
      ::GetSecurityInfo(handle, SE_FILE_OBJECT, kOwnerAndDacl, &s.owner, nullptr, &s.dacl, nullptr, &s.descriptor);
}

void OfPath(const fs::path& path, Security& s) {
  s.error = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, kOwnerAndDacl, &s.owner, nullptr, &s.dacl, nullptr,
                                    &s.descriptor);
}

bool SameFolder(const fs::path& a, const fs::path& b) {
  std::wstring x = a.lexically_normal().wstring(), y = b.lexically_normal().wstring();
  while (x.size() > 3 && (x.back() == L'\\' || x.back() == L'/')) x.pop_back();
  while (y.size() > 3 && (y.back() == L'\\' || y.back() == L'/')) y.pop_back();
  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether the folder is the last one to look at: the root of a drive, or for a path on a share
// (\\server\share\...) the share itself -- above it there is only the server's name.
bool IsTopFolder(const fs::path& folder) {
  const fs::path parent = folder.parent_path();
  if (parent == folder || parent.empty()) return true;
  std::wstring text = folder.wstring();
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (text.size() < 3 || !separator(text[0]) || !separator(text[1]) || text[2] == L'?' || text[2] == L'.') return false;
  while (!text.empty() && separator(text.back())) text.pop_back();
  size_t parts = 0;
  for (size_t i = 2; i < text.size(); ++i)
    if (!separator(text[i]) && (i == 2 || separator(text[i - 1]))) ++parts;
  return parts <= 2;
}

// Every folder from the file's own up to the root of its drive or share: owned within the circle,
// and nobody else may replace an entry in it -- except the one folder the caller names.
bool FoldersSafe(const fs::path& file, const std::string& writableFolder) {
  std::error_code ec;
  fs::path folder = fs::absolute(file, ec).parent_path();
  if (ec) return false;
  const fs::path writable = writableFolder.empty() ? fs::path() : NativePath(writableFolder);
  for (int depth = 0; depth < 256; ++depth) {
    Security s;
    OfPath(folder, s);
    if (s.error != ERROR_SUCCESS || !Trusted(s.owner)) return false;
    const bool exempt = !writable.empty() && SameFolder(folder, writable);
    if (!exempt && OthersGranted(s.dacl, kFolderReplace)) return false;
    if (IsTopFolder(folder)) return true;
    folder = folder.parent_path();
  }
  return false;
}

FileTrust Judge(const Security& s, const fs::path& path, const std::string& writableFolder) {
  if (s.error != ERROR_SUCCESS) return FileTrust::kUnreadable;
  if (!Trusted(s.owner)) return FileTrust::kOwnedByOther;
  if (OthersGranted(s.dacl, kFileChange)) return FileTrust::kWritableByOthers;
  if (!FoldersSafe(path, writableFolder)) return FileTrust::kFolderNotSafe;
  return FileTrust::kTrusted;
}

// Opens and checks the file; the handle comes back open only for a trusted regular file.
ProvisionedRead OpenAndCheck(const std::string& utf8Path, const std::string& writableFolder, win::Handle* out) {
  ProvisionedRead r;
  const fs::path path = NativePath(utf8Path);
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
      r.trust = FileTrust::kMissing;
    else if (attributes != INVALID_FILE_ATTRIBUTES &&
             (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      r.trust = FileTrust::kNotRegular;  // a folder does not open as a file
    else
      r.trust = FileTrust::kUnreadable;
    return r;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    r.trust = FileTrust::kNotRegular;  // a device, a pipe, a link or a junction
    return r;
  }
  Security s;
  OfHandle(file.get(), s);
  r.owner = s.error == ERROR_SUCCESS ? AccountName(s.owner) : std::string();
  r.trust = Judge(s, path, writableFolder);
  if (r.trust == FileTrust::kTrusted) *out = std::move(file);
  return r;
}

// Whether this process's token holds the Administrators group enabled: true only for an
// elevated administrator (under UAC an administrator's ordinary token holds it for denying only).
bool ElevatedAdministrator() {
  static const Sid administrators = WellKnown(WinBuiltinAdministratorsSid);
  BOOL member = FALSE;
  return administrators.get() && ::CheckTokenMembership(nullptr, administrators.get(), &member) && member;
}

}  // namespace

ProvisionedRead ReadProvisionedFile(const std::string& path, const std::string& writableFolder, std::size_t maxBytes) {
  win::Handle file;
  ProvisionedRead r = OpenAndCheck(path, writableFolder, &file);
  if (!file) return r;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      r.trust = FileTrust::kUnreadable;
      break;
    }
    if (n == 0) break;
    if (r.bytes.size() + n > maxBytes) {
      r.trust = FileTrust::kTooLarge;
      break;
    }
    r.bytes.append(buf, n);
  }
  if (r.trust != FileTrust::kTrusted) r.bytes.clear();
  return r;
}

ProvisionedRead CheckProvisionedProgram(const std::string& path, const std::string& writableFolder) {
  win::Handle file;
  return OpenAndCheck(path, writableFolder, &file);
}

bool RunningAsAdministrator() { return ElevatedAdministrator(); }

bool OthersCouldChange(const std::string& utf8Path) {
  const fs::path path = NativePath(utf8Path);
  Security s;
  OfPath(path, s);
  if (s.error == ERROR_FILE_NOT_FOUND || s.error == ERROR_PATH_NOT_FOUND) return false;  // nothing there runs nothing
  if (s.error != ERROR_SUCCESS || !Trusted(s.owner) || OthersGranted(s.dacl, kFileChange)) return true;
  return !FoldersSafe(path, std::string());
}

}  // namespace tq
