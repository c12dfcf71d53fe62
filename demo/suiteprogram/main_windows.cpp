// A stand-in for one of the suite's programs on Windows, for the end-to-end road under Wine: a
// window titled with its own file name that shows the launcher handle it was given. Plain Win32 and
// linked statically, as the suite's real programs are, so it runs from the program folder with no
// DLL beside it.
// With TQ_DEMO_REPORT=FILE in its environment it also writes, as it starts, its
// arguments and the title of the window its first argument names (the launcher's, when the
// handle is real), one per line in UTF-8, and then "activated N" each time Windows makes it the
// active window: the road reads it to check what the launcher passed and that a second click
// brought it to the front.
#include <windows.h>
// (after windows.h)
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/windows/Wide.h"

namespace {

using tq::win::Utf8;

// The whole report under a temporary name first, so the road never reads half of it.
void Report(const std::wstring& file, const std::string& text) {
  const std::wstring temp = file + L".part";
  const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
  if (ok && written == text.size()) MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The title of the window a decimal handle names, or "(none)" when it names no window.
std::wstring TitleOf(const std::wstring& handle) {
  wchar_t* end = nullptr;
  const unsigned long long value = handle.empty() ? 0 : wcstoull(handle.c_str(), &end, 10);
  if (value == 0 || (end && *end)) return L"(none)";
  const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  if (!IsWindow(window)) return L"(none)";
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  return title;
}

std::wstring g_report;
std::string g_reported;
int g_activations = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_ACTIVATE && LOWORD(w) != WA_INACTIVE && !g_report.empty())
    Report(g_report, g_reported + "activated " + std::to_string(++g_activations) + "\n");
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  const std::vector<std::wstring> args(argv, argv + argc);
  LocalFree(argv);

  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = path;
  name = name.substr(name.find_last_of(L"\\/") + 1);
  const std::wstring handle = args.size() > 1 ? args[1] : L"(없음)";

  wchar_t report[MAX_PATH * 2];
  const DWORD reportLength = GetEnvironmentVariableW(L"TQ_DEMO_REPORT", report, MAX_PATH * 2);
  if (reportLength > 0 && reportLength < MAX_PATH * 2) {
    g_report = report;
    for (const std::wstring& a : args) g_reported += "arg " + Utf8(a) + "\n";
    g_reported += "handle names " + Utf8(TitleOf(args.size() > 1 ? args[1] : L"")) + "\n";
    Report(g_report, g_reported);
  }

  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"TQDemoSuiteProgram";
  if (!RegisterClassW(&wc)) return 3;
  const HWND window = CreateWindowExW(0, wc.lpszClassName, name.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                      CW_USEDEFAULT, 320, 140, nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) return 3;
  const std::wstring text = L"실행기 핸들: " + handle;
  CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE, 12, 12, 280, 40, window, nullptr, wc.hInstance,
                  nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
