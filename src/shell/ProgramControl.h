#pragma once
#include <string>
#include <string_view>

namespace tq {

class ProcessTable;
class WindowActivator;

// ".exe" appended to a name without a dot.
std::string WantedExecutableName(std::string_view name);

// True when a process list entry (a file name, possibly with a path before it) names the wanted
// program: the whole file name matches, case-insensitively.
bool ExecutableNameMatches(std::string_view wanted, std::string_view exeName);

// Brings the first running copy of the program to the front. True when a copy runs (also when
// it has no window that could be brought forward): the launcher then starts nothing.
bool ActivateProgram(std::string_view name, ProcessTable& processes, WindowActivator& windows);

// Ends every running copy of the program, silently.
void KillProgram(std::string_view name, ProcessTable& processes);

}  // namespace tq
