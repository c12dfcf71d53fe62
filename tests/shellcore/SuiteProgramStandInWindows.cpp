// Stands in for one of the suite's programs in the tests on Windows: it runs until it is ended.
//   --report FILE    append "<pid> <window> <show>\n" to FILE once set up (window 0 without one;
//                    show: the wShowWindow it was started with, -1 when none was given)
//   --window         show a top-level window titled "stand-in", as the starter asked it to be shown
//   --report-term    a window that, asked to close (WM_CLOSE), appends "TERM\n" to FILE and ends
//   --ignore-term    a window that ignores WM_CLOSE (only TerminateProcess ends it)
//   --hold NAME      the named event the test sets to let an --args-to stand-in end
//   --args-to FILE   write the arguments as the program's CommandLineToArgvW gives them, one per
//                    line in UTF-8, report ready, and end once the hold event is set
// With TQ_STANDIN_RECORD=FILE in its environment (the planted registration tool) it writes
// "show <n>" and then its arguments, one per line, to FILE (whole, through a rename) and ends.
// The arguments always come from CommandLineToArgvW, never from the C runtime's ANSI argv.
#include <windows.h>
// (after windows.h)
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/windows/Wide.h"

namespace {

using tq::win::Utf8;

bool Append(const std::wstring& file, const std::string& text) {
  const HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(h);
  return ok;
}

// Writes the whole file under a temporary name first, so a reader never sees half of it.
bool WriteWhole(const std::wstring& file, const std::string& text) {
  const std::wstring temp = file + L".part";
  DeleteFileW(temp.c_str());
  return Append(temp, text) && MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring g_report;
bool g_reportTerm = false, g_ignoreTerm = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CLOSE:
      if (g_ignoreTerm) return 0;
      if (g_reportTerm && !g_report.empty()) Append(g_report, "TERM\n");
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

int ShowState() {
  STARTUPINFOW info{};
  info.cb = sizeof info;
  GetStartupInfoW(&info);
  return (info.dwFlags & STARTF_USESHOWWINDOW) ? info.wShowWindow : -1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  std::vector<std::wstring> args(argv, argv + argc);
  LocalFree(argv);

  wchar_t record[MAX_PATH * 2];
  const DWORD recordLength = GetEnvironmentVariableW(L"TQ_STANDIN_RECORD", record, MAX_PATH * 2);
  if (recordLength > 0 && recordLength < MAX_PATH * 2) {
    std::string text = "show " + std::to_string(ShowState()) + "\n";
    for (const std::wstring& a : args) text += Utf8(a) + "\n";
    return WriteWhole(record, text) ? 0 : 1;
  }

  bool window = false;
  std::wstring argsTo, hold;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    if (a == L"--report" && i + 1 < args.size()) {
      g_report = args[++i];
    } else if (a == L"--hold" && i + 1 < args.size()) {
      hold = args[++i];
    } else if (a == L"--window") {
      window = true;
    } else if (a == L"--report-term") {
      g_reportTerm = window = true;
    } else if (a == L"--ignore-term") {
      g_ignoreTerm = window = true;
    } else if (a == L"--args-to" && i + 1 < args.size()) {
      argsTo = args[++i];
    }
  }
  const std::string ready = std::to_string(GetCurrentProcessId());

  if (!argsTo.empty()) {
    std::string text;
    for (const std::wstring& a : args) text += Utf8(a) + "\n";
    const bool written = WriteWhole(argsTo, text);
    if (!g_report.empty() && !Append(g_report, ready + " 0 " + std::to_string(ShowState()) + "\n")) return 4;
    if (HANDLE event = hold.empty() ? nullptr : OpenEventW(SYNCHRONIZE, FALSE, hold.c_str())) {
      WaitForSingleObject(event, INFINITE);
      CloseHandle(event);
    }
    return written ? 0 : 1;
  }

  HWND hwnd = nullptr;
  if (window) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"TQSuiteStandIn";
    if (!RegisterClassW(&wc)) return 3;
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"stand-in", WS_OVERLAPPEDWINDOW, 100, 100, 200, 150, nullptr, nullptr,
                           wc.hInstance, nullptr);
    if (!hwnd) return 3;
    // Shown as the starter asked (STARTUPINFO's wShowWindow), as a program shows its main window
    // with the nCmdShow WinMain is given.
    const int show = ShowState();
    ShowWindow(hwnd, show >= 0 ? show : SW_SHOWDEFAULT);
  }
  if (!g_report.empty()) {
    const std::string line =
        ready + " " + std::to_string(reinterpret_cast<uintptr_t>(hwnd)) + " " + std::to_string(ShowState()) + "\n";
    if (!Append(g_report, line)) return 4;
  }
  if (hwnd) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return 0;
  }
  for (;;) Sleep(INFINITE);
}
