#pragma once
// Small helpers the launcher's tests share: a folder of their own, a recording program (a shell
// script that writes its arguments, one a line, to a file), and waiting on a condition.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace launchertest {

class TempFolder {
 public:
  TempFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "tqlauncher-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The text of a program that records its arguments into `recordFile` (written to a temporary
// name and renamed, so a reader never sees half of it).
inline std::string RecorderScript(const std::filesystem::path& recordFile) {
  return "#!/bin/sh\n"
         "out='" +
         recordFile.string() +
         "'\n"
         ": > \"$out.tmp\"\n"
         "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
         "mv \"$out.tmp\" \"$out\"\n";
}

inline void WriteExecutable(const std::filesystem::path& path, const std::string& text) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), 0755);
}

// Waits, with a deadline, until `done` holds. Polls without sleeping through the deadline.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(10),
                      const std::function<void()>& pump = {}) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pump) pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pump) pump();
  return done();
}

// The lines a recorder wrote: its own path first, then one line per argument.
inline std::optional<std::vector<std::string>> RecordedArgs(const std::filesystem::path& recordFile) {
  std::ifstream in(recordFile);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace launchertest
