// The launcher on Windows: CreateProcessW with a command line built from the argument vector.
#include "platform/ProcessLauncher.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>

#include "platform/windows/CommandLine.h"
#include "platform/windows/Launch.h"
#include "platform/windows/Wide.h"

namespace tq::win {
namespace {

std::atomic<HANDLE> g_pendingHandOver{nullptr};

std::string FailureText(const std::string& program, DWORD error) {
  return "cannot start \"" + program + "\": " + ErrorText(error);
}

// The file CreateProcessW is to run. A path (with a folder in it) is used as given. A bare name
// is looked up as Windows looks up programs (the program's own folder, the system folders, then
// PATH; the current folder only after the system ones), with ".exe" added when it has no
// extension. Empty when nothing is found (GetLastError says why).
std::wstring ProgramFile(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::SearchPathW(nullptr, program.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return {};
    if (n < found.size()) {
      found.resize(n);
      return found;
    }
    found.assign(n, L'\0');
  }
}

bool NameIs(std::wstring_view entry, std::wstring_view name) {
  // "=C:=C:\folder" entries start with '='; a name ends at the first '=' after that.
  const size_t eq = entry.find(L'=', 1);
  if (eq == std::wstring_view::npos || eq != name.size()) return false;
  return ::CompareStringOrdinal(entry.data(), static_cast<int>(eq), name.data(), static_cast<int>(name.size()), TRUE) ==
         CSTR_EQUAL;
}

// This program's environment with name=value added (replacing an entry of that name), as the
// block CreateProcessW takes: sorted by name without regard to case, as Windows keeps it.
std::wstring EnvironmentWith(std::wstring_view name, const std::wstring& value) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1)
      if (!NameIs(p, name)) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(block);
  }
  entries.push_back(std::wstring(name) + L"=" + value);
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const size_t ea = std::min(a.find(L'=', 1), a.size()), eb = std::min(b.find(L'=', 1), b.size());
    return ::CompareStringOrdinal(a.data(), static_cast<int>(ea), b.data(), static_cast<int>(eb), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

// The attribute list that limits what a started program inherits to the one handle given.
class HandleList {
 public:
  explicit HandleList(HANDLE handle) : handle_(handle) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_, sizeof handle_, nullptr,
                                     nullptr))
      return;
    list_ = list;
  }
  ~HandleList() {
    if (initialized_) ::DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get()));
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  // Null when the system cannot limit inheritance this way.
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  HANDLE handle_;
  std::unique_ptr<char[]> buffer_;
  bool initialized_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

class WindowsLauncher final : public ProcessLauncher {
 public:
  void Start(const std::vector<std::string>& argv, WindowStyle style) override { StartProgram(argv, style); }
};

}  // namespace

void SetPendingHandOver(HANDLE lock) { g_pendingHandOver.store(lock); }
HANDLE PendingHandOver() { return g_pendingHandOver.load(); }

void StartProgram(const std::vector<std::string>& argv, WindowStyle style) {
  if (argv.empty() || argv[0].empty()) throw StartError("cannot start a program without a name");

  std::vector<std::wstring> wideArgs;
  wideArgs.reserve(argv.size());
  for (const std::string& a : argv) wideArgs.push_back(Wide(a));
  const std::wstring file = ProgramFile(wideArgs[0]);
  if (file.empty()) throw StartError(FailureText(argv[0], ::GetLastError()));
  // argv[0] reaches the program as the caller wrote it; the file to run is named separately,
  // so a path with blanks is never re-split.
  std::wstring commandLine = BuildCommandLine(wideArgs);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(STARTUPINFOW);
  // WindowStyle holds Windows' own show values: Normal is SW_SHOWNORMAL, Minimized is
  // SW_SHOWMINIMIZED (minimized with focus, as the system starts its tools).
  info.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  info.StartupInfo.wShowWindow = static_cast<WORD>(style);

  // A started program gets our environment and the system's default error mode, not whatever
  // this program set for itself.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE;
  // No handle of ours is inherited, except the single-instance lock while a restart hands it
  // on: then the handle list keeps every other inheritable handle (a toolkit's, a library's)
  // behind, and the new copy learns the handle's value from its environment.
  BOOL inherit = FALSE;
  std::wstring environment;
  const HANDLE handOver = PendingHandOver();
  std::unique_ptr<HandleList> handles;
  if (handOver) {
    inherit = TRUE;
    environment = EnvironmentWith(kHandOverVariable, std::to_wstring(reinterpret_cast<uintptr_t>(handOver)));
    handles = std::make_unique<HandleList>(handOver);
    // (Every Windows since Vista takes the list; without it the child would get every
    // inheritable handle, and this program makes none but the lock's.)
    if (handles->get()) {
      info.StartupInfo.cb = sizeof info;
      info.lpAttributeList = handles->get();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }

  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, inherit, flags,
                        environment.empty() ? nullptr : environment.data(), nullptr, &info.StartupInfo, &process))
    throw StartError(FailureText(argv[0], ::GetLastError()));
  // We were asked to start it because the user acted in our window: its window may take the
  // foreground from us.
  ::AllowSetForegroundWindow(process.dwProcessId);
  // Never waited for: the handles go at once, so nothing of the child stays behind when it ends.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

}  // namespace tq::win

namespace tq {

std::unique_ptr<ProcessLauncher> MakeProcessLauncher() { return std::make_unique<win::WindowsLauncher>(); }

}  // namespace tq
