#include <windows.h>

#include <string>

#include "platform/common/RunningExecutable.h"
#include "platform/windows/Wide.h"

namespace tq {

// The running executable's full path (a restart starts this file).
std::string RunningExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return win::Utf8(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace tq
