#pragma once
#include <memory>
#include <string_view>

namespace tq {

// One running copy of the program per user and per display (the same desktop).
//
// The lock is the platform's: the kernel drops it when the holder ends, however it ends, so a
// crash or a kill never leaves it stale. A restart hands the lock on to the copy it starts, so
// the lock is never free in between; the new copy finds it and keeps it, with no argument
// involved. (On Linux the new copy finds the inherited descriptor among its own. Windows gives a
// process no way to list the handles it inherited: there the starter names the handle in an
// environment variable set for that one child, which the new copy removes at once and trusts
// only for a handle that really is the lock.)
class SingleInstance {
 public:
  // Takes the lock for `displayName` (or keeps one handed over by the copy that started this
  // one). Empty when another copy holds it. When no lock can be made at all, the program still
  // runs: an object that holds nothing is returned.
  static std::unique_ptr<SingleInstance> Acquire(std::string_view displayName);

  virtual ~SingleInstance() = default;

  // Lets the lock pass to the next program this process starts (just before the restart), and
  // back: every other program we start must not carry the lock away.
  virtual void HandOverOnNextStart(bool handOver) = 0;
  // Gives the lock up now (the destructor does too).
  virtual void Release() = 0;

  virtual bool Held() const = 0;
  // True when this copy took over the lock of the copy that started it.
  virtual bool Inherited() const = 0;
};

}  // namespace tq
