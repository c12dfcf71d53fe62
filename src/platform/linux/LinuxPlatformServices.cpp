#include <filesystem>
#include <system_error>

#include "platform/common/RunningExecutable.h"

namespace tq {

// The running executable, as the kernel names it.
std::string RunningExecutable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace tq
