#include "shell/ProgramControl.h"

#include "platform/ProcessTable.h"

namespace tq {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

}  // namespace

std::string WantedExecutableName(std::string_view name) {
  std::string wanted(name);
  if (wanted.find('.') == std::string::npos) wanted += ".exe";
  return wanted;
}

bool ExecutableNameMatches(std::string_view wanted, std::string_view exeName) {
  // Only the file name counts: a folder before it (either separator, a program under Wine
  // reports a Windows path) is fine, but a longer name that merely ends the same way
  // (XTQMis.exe for TQMis.exe) is another program.
  const std::size_t cut = exeName.find_last_of("/\\");
  if (cut != std::string_view::npos) exeName.remove_prefix(cut + 1);
  return EqualNoCase(wanted, exeName);
}

bool ActivateProgram(std::string_view name, ProcessTable& processes, WindowActivator& windows) {
  const std::string wanted = WantedExecutableName(name);
  for (const ProcessEntry& e : processes.Snapshot()) {
    if (!ExecutableNameMatches(wanted, e.exeName)) continue;
    // A copy runs: the launcher must not start another one, whether or not its window could
    // be brought forward (it may have none yet, or the desktop may not allow it).
    windows.Activate(e.pid);
    return true;
  }
  return false;
}

void KillProgram(std::string_view name, ProcessTable& processes) {
  const std::string wanted = WantedExecutableName(name);
  std::vector<ProcessEntry> matches;
  for (ProcessEntry& e : processes.Snapshot())
    if (ExecutableNameMatches(wanted, e.exeName)) matches.push_back(std::move(e));
  if (!matches.empty()) processes.Terminate(matches);
}

}  // namespace tq
