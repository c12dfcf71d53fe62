#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tq {

// Starts a program from its argument vector (argv[0] with a '/' is a path, a bare name is looked
// up on PATH) in a session of its own, with no blocked signals and default signal actions, and
// never waits for it: a small thread of ours collects its exit (no zombie is left) and then calls
// `onExit`, if given, with the exit code (-1 when a signal ended it). Throws StartError when the
// program cannot be started.
void SpawnDetached(const std::vector<std::string>& argv, std::function<void(int exitCode)> onExit = {});

}  // namespace tq
