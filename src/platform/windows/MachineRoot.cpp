// The machine on Windows. The key store is always the registry (HKEY_LOCAL_MACHINE, 32-bit view,
// see Registry.cpp); what TQ_MACHINE_ROOT still decides are the folders, so that tests and the
// demo never write into the real system folder:
//   - with TQ_MACHINE_ROOT: the system folder is <root>\system, the program folder <root>\programs;
//   - without it: the system folder is the 32-bit system folder (the suite's programs and
//     components are 32-bit, and 32-bit programs are redirected there), the machine root is
//     %ProgramData%\TQSUITE and the program folder %ProgramData%\TQSUITE\programs.
#include "platform/MachineRoot.h"

#include <windows.h>
// (shlobj.h after windows.h)
#include <shlobj.h>

#include "platform/Paths.h"
#include "platform/windows/Wide.h"

namespace tq {

namespace {

constexpr const char* kSuiteFolder = "TQSUITE";

// TQ_MACHINE_ROOT from the process's environment, in UTF-8 (a Korean folder name stays whole);
// empty when unset or empty. Read on every call: tests point the process at another root.
std::string RootFromEnvironment() {
  const wchar_t* name = L"TQ_MACHINE_ROOT";
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n <= 1) return {};
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
  if (got == 0 || got >= n) return {};
  value.resize(got);
  std::string root = win::Utf8(value);
  // "C:\root\" and "C:\root" are the same machine; "C:\" itself stays a root.
  while (root.size() > 1 && (root.back() == '\\' || root.back() == '/') && root[root.size() - 2] != ':')
    root.pop_back();
  return root;
}

std::string ProgramDataFolder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)) && path) folder = win::Utf8(path);
  ::CoTaskMemFree(path);
  return folder.empty() ? std::string("C:\\ProgramData") : folder;
}

// The 32-bit system folder: SysWOW64 on 64-bit Windows, System32 on 32-bit Windows (where
// GetSystemWow64DirectoryW has nothing to answer).
std::string SystemFolder32() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = ::GetSystemWow64DirectoryW(buffer, MAX_PATH);
  if (n == 0 || n > MAX_PATH) n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\System32";
  return win::Utf8(std::wstring_view(buffer, n));
}

}  // namespace

std::string MachineRoot() {
  std::string root = RootFromEnvironment();
  return root.empty() ? JoinPath(ProgramDataFolder(), kSuiteFolder) : root;
}

std::string MachineSystemFolder() {
  const std::string root = RootFromEnvironment();
  return root.empty() ? SystemFolder32() : JoinPath(root, "system");
}

// The key store is the registry: these name it for messages.
std::string KeyStoreFile() { return "HKEY_LOCAL_MACHINE (32-bit view)"; }

std::string PolicyStoreFile() { return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies (32-bit view)"; }

std::string MachineProgramFolder() { return JoinPath(MachineRoot(), "programs"); }

}  // namespace tq
