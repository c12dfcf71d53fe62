// The program's log on Windows, in the Linux layer's line format: local time, the program's name
// (its executable's name without ".exe"), the process id and the level, then the text; UTF-8.
// Each line is one WriteFile to the standard error handle, so the lines of several threads or
// processes sharing it never interleave. A windowed program started from the desktop has no
// standard error, so every line also goes to the debugger's output (OutputDebugStringW) and to
// the user's log file, %LOCALAPPDATA%\TQSUITE\log\<program>.log, which starts afresh as
// <program>.1.log once it passes 1 MiB (the one before is kept as the .1).
#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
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

constexpr std::uintmax_t kLogFileLimit = 1024 * 1024;

// The log file of this user, made on the first line; empty when there is no place for it.
std::filesystem::path LogFile(const std::string& program) {
  wchar_t* base = nullptr;
  std::filesystem::path file;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base))) {
    const std::filesystem::path folder = std::filesystem::path(base) / L"TQSUITE" / L"log";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) file = folder / (win::Wide(program) + L".log");
  }
  ::CoTaskMemFree(base);
  return file;
}

void AppendToFile(const std::filesystem::path& file, const std::string& line) {
  if (file.empty()) return;
  std::error_code ec;
  if (std::filesystem::file_size(file, ec) > kLogFileLimit && !ec) {
    std::filesystem::path older = file;
    older.replace_extension(L".1.log");
    std::filesystem::rename(file, older, ec);
  }
  // FILE_APPEND_DATA: every write lands at the end, also when another copy writes the same file.
  win::Handle h(::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (h) ::WriteFile(h.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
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
  ::OutputDebugStringW(win::Wide(line).c_str());
  static const std::filesystem::path file = LogFile(program);
  AppendToFile(file, line);
  ::SetLastError(saved);
}

void UseParentConsole() {
  auto usable = [](DWORD which) {
    const HANDLE h = ::GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
  };
  if (usable(STD_OUTPUT_HANDLE) && usable(STD_ERROR_HANDLE)) return;  // a file, a pipe or a console already
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!usable(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
  if (!usable(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace tq
