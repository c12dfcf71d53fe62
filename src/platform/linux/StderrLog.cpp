#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/Log.h"

extern "C" char* program_invocation_short_name;

namespace tq {

void Log(LogLevel level, std::string_view text) {
  static std::mutex mutex;
  const char* word = level == LogLevel::Error ? "error" : level == LogLevel::Warning ? "warning" : "info";
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // One write per line, so lines of several threads or processes never interleave.
  std::string line =
      std::string(stamp) + " " + program_invocation_short_name + "[" + std::to_string(::getpid()) + "] " + word + ": ";
  for (char c : text) line += (c == '\n') ? ' ' : c;
  line += '\n';
  std::lock_guard lock(mutex);
  const int saved = errno;
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  errno = saved;
}

// A Linux program keeps the terminal it was started from.
void UseParentConsole() {}

}  // namespace tq
