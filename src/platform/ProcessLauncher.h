#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq {

// How the started program's window should open (Windows' SW_ values, kept for the port).
enum class WindowStyle { Normal = 1, Minimized = 2 };

// Raised when a program cannot be started (missing file, no execute right, ...).
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts programs the system never waits for. The program is started with an argument vector:
// no shell, no re-splitting of a path with spaces. The child is reaped (no zombie is left) and
// not tracked otherwise. On Linux descriptors not marked close-on-exec are inherited (the
// restart hands its single-instance lock on that way); on Windows no handle is inherited except
// the single-instance lock while a restart hands it on.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // argv[0] is the program path. Throws StartError when the program cannot be started.
  virtual void Start(const std::vector<std::string>& argv, WindowStyle style) = 0;
};

// The platform's launcher. On Linux: posix_spawn from the argument vector (argv[0] with a '/' is
// a path, a bare name is looked up on PATH); the child runs in a session of its own, so signals
// meant for this program do not reach it, and a thread of ours reaps it. WindowStyle has no
// meaning there. On Windows: CreateProcessW with a command line the program splits back into
// exactly these arguments (a bare name is looked up as Windows looks up programs), the window
// shown as WindowStyle says, allowed to come to the front, and its handles closed at once.
std::unique_ptr<ProcessLauncher> MakeProcessLauncher();

}  // namespace tq
