#pragma once
#include <cstdio>
#include <fstream>
#include <string>

namespace benchlauncher {

// This process's resident set size in kB, from /proc/self/status; -1 when unreadable.
inline long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

inline void PrintResidentKb() {
  std::printf("%ld\n", ResidentKb());
  std::fflush(stdout);
}

}  // namespace benchlauncher
