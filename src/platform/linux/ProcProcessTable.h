#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ProcessTable.h"

namespace tq {

// The process list read from a /proc tree. procRoot is read for the list (tests and benchmarks
// hand a made-up tree); ending processes always goes through the running kernel (pidfds, with
// the start mark checked in /proc), so a made-up tree can never point a signal at a stranger.
// grace is the whole time Terminate may take: a polite SIGTERM, and SIGKILL for whatever is
// still alive when most of it has passed.
std::unique_ptr<ProcessTable> MakeProcProcessTable(std::string procRoot = "/proc",
                                                   std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

// The executable name a user sees for one process, from what /proc tells about it:
// exeTarget is the /proc/PID/exe link's target (empty when unreadable), comm the kernel's
// short name (at most 15 bytes), cmdline the raw NUL-separated command line.
std::string ExecutableNameFromProc(std::string_view exeTarget, std::string_view comm, std::string_view cmdline);

}  // namespace tq
