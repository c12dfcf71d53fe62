#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tq {

// A process id as the platform numbers processes (Linux pid_t, Windows DWORD both fit).
using ProcessId = std::int64_t;

// When a process started, in units only the platform reads (Linux: clock ticks after boot;
// Windows: the creation time). Two processes that share an id never share a start mark.
using ProcessStartMark = std::uint64_t;

// One running process as a user would see it in a process list.
struct ProcessEntry {
  ProcessId pid = 0;
  std::string exeName;  // the executable's file name as a user sees it (may carry a path)
  // Terminate ends a process only while its id still carries this start mark, so an id reused
  // by another process meanwhile is never hit.
  ProcessStartMark startMark = 0;
};

// The machine's process list and the means to end a process.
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
  virtual bool Activate(ProcessId pid) = 0;
};

// The platform's process list. `grace` is the whole time Terminate may take: a polite request,
// and a forced end for whatever is still alive when most of it has passed.
std::unique_ptr<ProcessTable> MakeProcessTable(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

// The platform's window activation (on X11 through _NET_ACTIVE_WINDOW, over a connection of its
// own for each call; without a display it finds nothing and answers false).
std::unique_ptr<WindowActivator> MakeWindowActivator();

}  // namespace tq
