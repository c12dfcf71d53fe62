// The program's log on Windows, in the Linux layer's line format: local time, the program's name
// (its executable's name without ".exe"), the process id and the level, then the text; UTF-8.
// Each line is one WriteFile to the standard error handle, so the lines of several threads or
// processes sharing it never interleave. A process without a standard error (a windowed program
// started from the desktop) writes nothing.
#include <windows.h>

#include <ctime>
#include <mutex>
#include <string>

#include "platform/Log.h"
#include "platform/windows/Wide.h"

namespace tq {

namespace {

std::string ProgramName() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, n < MAX_PATH ? n : MAX_PATH);
  if (const size_t slash = name.find_last_of(L"\\/"); slash != std::wstring::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && ::CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL)
    name.resize(name.size() - 4);
  return win::Utf8(name);
}

}  // namespace

void Log(LogLevel level, std::string_view text) {
  static std::mutex mutex;
  static const std::string program = ProgramName();
  const char* word = level == LogLevel::Error ? "error" : level == LogLevel::Warning ? "warning" : "info";
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  if (::localtime_s(&local, &now) == 0) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line =
      std::string(stamp) + " " + program + "[" + std::to_string(::GetCurrentProcessId()) + "] " + word + ": ";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::lock_guard lock(mutex);
  const DWORD saved = ::GetLastError();
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err && err != INVALID_HANDLE_VALUE)
    ::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::SetLastError(saved);
}

}  // namespace tq
