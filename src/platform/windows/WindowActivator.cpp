// Bringing a process's window to the front on Windows: its visible top-level window, restored
// when minimized, made the foreground window.
#include <windows.h>

#include "platform/ProcessTable.h"

namespace tq {
namespace {

struct Search {
  DWORD pid;
  HWND found;
};

// The process's visible top-level window that no other window owns (its main window, not a
// dialog of it), the topmost first: EnumWindows walks in front-to-back order.
HWND MainWindowOf(DWORD pid) {
  Search search{pid, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != s->pid || !::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER)) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Windows lets a program take the foreground only in some states (it is the foreground program
// itself, or was allowed by it). When it refuses, attaching our input to the foreground
// window's thread for the call makes us share its right to change it. That is done only with a
// window of another thread that answers: attaching to a hung thread would hang us with it.
void ForegroundThroughTheForegroundThread(HWND window) {
  const HWND foreground = ::GetForegroundWindow();
  if (!foreground || foreground == window || ::IsHungAppWindow(foreground)) return;
  const DWORD ours = ::GetCurrentThreadId();
  const DWORD theirs = ::GetWindowThreadProcessId(foreground, nullptr);
  if (theirs == 0 || theirs == ours || !::AttachThreadInput(ours, theirs, TRUE)) return;
  ::BringWindowToTop(window);
  ::SetForegroundWindow(window);
  ::AttachThreadInput(ours, theirs, FALSE);
}

class ForegroundWindowActivator final : public WindowActivator {
 public:
  bool Activate(ProcessId pid) override {
    if (pid <= 0 || pid > MAXDWORD) return false;
    const HWND main = MainWindowOf(static_cast<DWORD>(pid));
    if (!main) return false;
    // A dialog the program shows over its window is what the user must see and answer.
    HWND target = ::GetLastActivePopup(main);
    if (!target || !::IsWindowVisible(target)) target = main;
    // Asynchronous: a program that does not answer its messages cannot hold us up.
    if (::IsIconic(main)) ::ShowWindowAsync(main, SW_RESTORE);
    if (!::SetForegroundWindow(target) || ::GetForegroundWindow() != target)
      ForegroundThroughTheForegroundThread(target);
    return true;
  }
};

}  // namespace

std::unique_ptr<WindowActivator> MakeWindowActivator() { return std::make_unique<ForegroundWindowActivator>(); }

}  // namespace tq
