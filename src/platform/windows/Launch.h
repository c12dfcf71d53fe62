#pragma once
// What the Windows launcher shares with the other parts of this folder: starting a program by the
// launcher's rules (component registration starts regsvr32 so), and the single-instance lock's
// pending hand-over, which only the launcher can carry into the next started program.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/ProcessLauncher.h"

namespace tq::win {

// Starts argv (argv[0] a path, or a bare name looked up as Windows does) with the given show
// state and returns at once; throws StartError with the system's words when it cannot start.
void StartProgram(const std::vector<std::string>& argv, WindowStyle style);

// The environment variable that tells a restarted copy the value of the lock handle it
// inherited. It is set for that one child only, never in this program's own environment.
inline constexpr wchar_t kHandOverVariable[] = L"TQ_INSTANCE_LOCK";

// The lock handle the next started program is to inherit (null: none). The handle must be
// inheritable while it is pending; every other handle stays behind.
void SetPendingHandOver(HANDLE lock);
HANDLE PendingHandOver();

}  // namespace tq::win
