#pragma once
#include <string>
#include <string_view>

#include "platform/SingleInstance.h"

namespace tq {

// The single-instance lock on Linux: an flock on a file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else /tmp/tqsuite-<uid>), named after the display.
//
// The hand-over lets the lock's descriptor survive the exec of the new copy; the new copy finds
// the inherited descriptor among its own open ones (it refers to the lock file and already
// holds the lock) and keeps it.
class FlockSingleInstance final : public SingleInstance {
 public:
  FlockSingleInstance(int fd, bool inherited) : fd_(fd), inherited_(inherited) {}
  ~FlockSingleInstance() override { Release(); }
  FlockSingleInstance(const FlockSingleInstance&) = delete;
  FlockSingleInstance& operator=(const FlockSingleInstance&) = delete;

  // The lock file for a display: <runtime folder>/tqmain-<display, percent-encoded>.lock.
  static std::string LockPath(std::string_view displayName);

  void HandOverOnNextStart(bool handOver) override;
  void Release() override;
  bool Held() const override { return fd_ >= 0; }
  bool Inherited() const override { return inherited_; }
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  bool inherited_ = false;
};

}  // namespace tq
