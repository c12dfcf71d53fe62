#pragma once
// Small helpers the launcher's tests share: a folder of their own, a recording program (it
// writes its arguments, one a line, to a file), and waiting on a condition.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
#ifdef _WIN32
    // A name no other folder has: this process's id and a count.
    static std::atomic<int> count{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tqlauncher-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++count));
    std::filesystem::remove_all(path_);
    if (!std::filesystem::create_directory(path_)) throw std::runtime_error("cannot make " + path_.string());
#else
    std::string templ = (std::filesystem::temp_directory_path() / "tqlauncher-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
#endif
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

// The content of a program that records its arguments into `recordFile`, its own path first
// (written to a temporary name and renamed, so a reader never sees half of it). On Linux a shell
// script; on Windows the suite-program stand-in (TQ_STANDIN_PATH), which this process's
// environment, inherited by what it starts, tells where to record.
inline std::string RecorderProgram(const std::filesystem::path& recordFile) {
#ifdef _WIN32
  ::SetEnvironmentVariableW(L"TQ_STANDIN_RECORD", recordFile.c_str());
  std::ifstream in(TQ_STANDIN_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
#else
  return "#!/bin/sh\n"
         "out='" +
         recordFile.string() +
         "'\n"
         ": > \"$out.tmp\"\n"
         "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
         "mv \"$out.tmp\" \"$out\"\n";
#endif
}

inline void WriteExecutable(const std::filesystem::path& path, const std::string& content) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
#ifndef _WIN32
  ::chmod(path.c_str(), 0755);
#endif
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
#ifdef _WIN32
  // (the stand-in's first line is the show state it was started with)
  if (!lines.empty() && lines.front().rfind("show ", 0) == 0) lines.erase(lines.begin());
#endif
  return lines;
}

}  // namespace launchertest
