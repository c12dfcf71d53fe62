#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

// One running process as a user would see it in a process list.
struct ProcessEntry {
  pid_t pid = 0;
  std::string exeName;  // the executable's file name as a user sees it (may carry a path)
  // When the process started, in the platform's own units (Linux: clock ticks after boot, from
  // /proc/PID/stat). Terminate ends a process only while its id still carries this start mark,
  // so an id reused by another process meanwhile is never hit.
  std::uint64_t startTime = 0;
};

// The machine's process list and the means to end a process. The Linux one reads /proc (its
// root is a parameter, so tests and benchmarks can hand a made-up one).
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The processes of the current user, in a stable order (ascending process id), without the
  // calling process itself.
  virtual std::vector<ProcessEntry> Snapshot() = 0;
  // Ends the given processes: a polite request first, a forced end for any still alive after
  // the grace period. Processes that cannot be ended are passed over silently. A process id
  // that was reused by another process meanwhile is never hit.
  virtual void Terminate(const std::vector<ProcessEntry>& processes) = 0;
};

// Brings a process's top-level window to the front.
class WindowActivator {
 public:
  virtual ~WindowActivator() = default;
  // True when a window of the process was found and asked to come to the front.
  virtual bool Activate(pid_t pid) = 0;
};

}  // namespace tq
