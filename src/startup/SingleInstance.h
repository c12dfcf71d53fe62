#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace tq {

// One running copy of the program per user and per display (the same desktop).
//
// The lock is an flock on a file in the user's runtime folder ($XDG_RUNTIME_DIR, else
// /tmp/tqsuite-<uid>), named after the display. The kernel drops it when the holder ends, however
// it ends, so a crash or a kill never leaves it stale.
//
// A restart hands the lock on: the ending copy lets the lock's descriptor survive the exec of
// the new copy, so the lock is never free in between. The new copy finds the inherited
// descriptor among its own open ones (it refers to the lock file and already holds the lock)
// and keeps it. No argument or environment marker is involved.
class SingleInstance {
 public:
  // Takes the lock for `displayName` (or keeps an inherited one). Empty when another copy holds
  // it. When the lock file cannot be made at all (no runtime folder that is ours), the program
  // still runs: an object without a lock is returned.
  static std::unique_ptr<SingleInstance> Acquire(std::string_view displayName);

  // The lock file for a display: <runtime folder>/tqmain-<display, percent-encoded>.lock.
  static std::string LockPath(std::string_view displayName);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Lets the lock's descriptor pass to the next program this process starts (just before the
  // restart), and back: every other program we start must not carry the lock away.
  void InheritByNextStart(bool inherit);

  bool Held() const { return fd_ >= 0; }
  // True when this copy took over the lock of the copy that started it.
  bool Inherited() const { return inherited_; }
  int Descriptor() const { return fd_; }

 private:
  SingleInstance(int fd, bool inherited) : fd_(fd), inherited_(inherited) {}
  int fd_ = -1;
  bool inherited_ = false;
};

}  // namespace tq
