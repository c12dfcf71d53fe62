#include "platform/OdbcDrivers.h"

#include "platform/windows/Wide.h"

namespace tq {

// The driver manager's own list (SQLDrivers) would do, but it is a stub that aborts under Wine;
// the list it reads is this key, in the process's own registry view (no WOW64 flag: a 64-bit
// program must find 64-bit drivers).
std::vector<std::string> InstalledOdbcDrivers() {
  std::vector<std::string> drivers;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return drivers;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256, type = 0;
    wchar_t data[64];
    DWORD dataBytes = sizeof data - sizeof(wchar_t);
    const LONG rc = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataBytes / sizeof(wchar_t)] = L'\0';
    if (std::wstring_view(data) == L"Installed") drivers.push_back(win::Utf8(std::wstring_view(name, nameLength)));
  }
  ::RegCloseKey(key);
  return drivers;
}

}  // namespace tq
