#pragma once
#include <memory>

#include "platform/ProcessLauncher.h"

namespace tq {

// Starts programs with posix_spawn from an argument vector (no shell). argv[0] with a '/' is a
// path; a bare name is looked up on PATH. The child runs in a session of its own, so signals
// meant for this program (a terminal's Ctrl+C, a stop of its process group) do not reach it,
// and a thread of ours reaps it when it ends. WindowStyle has no meaning here.
std::unique_ptr<ProcessLauncher> MakePosixLauncher();

}  // namespace tq
