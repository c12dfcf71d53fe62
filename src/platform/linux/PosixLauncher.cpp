#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/ProcessLauncher.h"
#include "platform/linux/Spawn.h"

extern char** environ;

namespace tq {
namespace {

std::string StartFailureText(const std::string& program, int error) {
  switch (error) {
    case ENOENT:
      return "cannot start \"" + program + "\": the file does not exist";
    case EACCES:
    case EPERM:
      return "cannot start \"" + program + "\": no permission to execute it";
    case ENOEXEC:
      return "cannot start \"" + program + "\": not an executable program";
    default:
      return "cannot start \"" + program + "\": " + std::strerror(error);
  }
}

// Owns the spawn attributes so every exit path releases them.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

class PosixLauncher final : public ProcessLauncher {
 public:
  void Start(const std::vector<std::string>& argv, WindowStyle) override { SpawnDetached(argv); }
};

}  // namespace

void SpawnDetached(const std::vector<std::string>& argv, std::function<void(int exitCode)> onExit) {
  if (argv.empty() || argv[0].empty()) throw StartError("cannot start a program without a name");

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnAttributes attr;
  if (!attr.ok()) throw StartError(StartFailureText(argv[0], ENOMEM));
  // A session of its own: the child outlives us and ignores our terminal and process group.
  // The child also starts with no blocked signals and default actions, whatever this
  // program (or a toolkit in it) set up for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &all);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec (missing file, no execute right) as its result.
  const bool searchPath = argv[0].find('/') == std::string::npos;
  const int rc = searchPath ? posix_spawnp(&pid, args[0], nullptr, attr.get(), args.data(), environ)
                            : posix_spawn(&pid, args[0], nullptr, attr.get(), args.data(), environ);
  if (rc != 0) throw StartError(StartFailureText(argv[0], rc));

  // The started program is never waited for by the system, but its exit status must be
  // collected or it stays behind as a zombie: one small detached thread per child does that.
  try {
    std::thread([pid, onExit = std::move(onExit)] {
      int status = 0;
      pid_t done = -1;
      while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (onExit) onExit(done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is collected when this program ends; it still runs.
  }
}

std::unique_ptr<ProcessLauncher> MakeProcessLauncher() { return std::make_unique<PosixLauncher>(); }

}  // namespace tq
