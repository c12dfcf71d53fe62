#pragma once
// Real child processes under the suite's file names, started through the real launcher. Each
// stand-in reports "<pid> <window>" once it is set up, so tests wait on that (with a deadline)
// rather than on time. Everything started here is ended at the end.
//
// On Linux a stand-in reports on a pipe, and the test follows it through a pidfd. On Windows the
// launcher hands a child no handle of ours, so a stand-in appends its reports to a file of its
// own, waits on a named event where it must wait for the test, and the test follows it through
// a process handle it opens by the reported id.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/ProcessLauncher.h"
#include "platform/ProcessTable.h"

#ifndef TQ_STANDIN_PATH
#error "TQ_STANDIN_PATH names the stand-in program"
#endif

namespace tqtest {

struct StandIn {
  std::string path;
  tq::ProcessId pid = 0;
  std::uint64_t window = 0;  // X11 window id, or HWND
#ifdef _WIN32
  int show = -1;             // the wShowWindow it was started with (-1: none given)
  HANDLE process = nullptr;  // opened by the harness, which closes it
  std::filesystem::path report;
  std::size_t linesRead = 0;
  HANDLE hold = nullptr;  // the event that lets an --args-to stand-in end
#else
  int pidfd = -1;
  int reportFd = -1;  // read end of the pipe the stand-in reports on (ready, TERM)
  int holdFd = -1;    // write end of the pipe the stand-in may wait on
#endif
};

#ifdef _WIN32

// True once the process has ended (false when the deadline passed first).
inline bool WaitForExit(const StandIn& s, std::chrono::milliseconds within) {
  return s.process && WaitForSingleObject(s.process, static_cast<DWORD>(within.count())) == WAIT_OBJECT_0;
}

// The complete lines of a report file (a line still being written is left out).
inline std::vector<std::string> ReportLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(all.substr(start, end - start));
  return lines;
}

// The stand-in's next report line, waiting at most `within` for it.
inline std::optional<std::string> ReadReport(StandIn& s, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto lines = ReportLines(s.report);
    if (lines.size() > s.linesRead) return lines[s.linesRead++];
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

#else

inline int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// True once the process behind the pidfd has ended (or the deadline passed: false).
inline bool WaitForExit(int pidfd, std::chrono::milliseconds within) {
  pollfd p{pidfd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(within.count())) == 1;
}

inline bool WaitForExit(const StandIn& s, std::chrono::milliseconds within) { return WaitForExit(s.pidfd, within); }

// Reads one line from fd, waiting at most `within` for it.
inline std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    char c;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// The stand-in's next report line, waiting at most `within` for it.
inline std::optional<std::string> ReadReport(StandIn& s, std::chrono::milliseconds within) {
  return ReadLine(s.reportFd, within);
}

#endif

inline bool HasEnded(const StandIn& s) { return WaitForExit(s, std::chrono::milliseconds(0)); }

class StandIns {
 public:
  StandIns() : launcher_(tq::MakeProcessLauncher()) {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
      dir_ = base / ("tqstandins-" + std::to_string(random()) + std::to_string(random() % 100000));
      std::error_code ec;
      if (std::filesystem::create_directory(dir_, ec)) break;
      if (attempt > 100) throw std::runtime_error("cannot make a temporary folder");
    }
  }
  ~StandIns() {
#ifdef _WIN32
    for (StandIn& s : started_) {
      if (s.process) {
        TerminateProcess(s.process, 9);
        WaitForSingleObject(s.process, 5000);
        CloseHandle(s.process);
      }
      if (s.hold) CloseHandle(s.hold);
    }
#else
    for (StandIn& s : started_) {
      if (s.pidfd >= 0) {
        syscall(SYS_pidfd_send_signal, s.pidfd, SIGKILL, nullptr, 0);
        WaitForExit(s.pidfd, std::chrono::seconds(5));
        close(s.pidfd);
      }
      if (s.reportFd >= 0) close(s.reportFd);
    }
    for (StandIn& s : started_)
      if (s.holdFd >= 0) close(s.holdFd);
#endif
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // The stand-in program copied to dir/sub/name (sub and name in UTF-8).
  std::string Copy(const std::string& sub, const std::string& name) {
    const auto target = dir_ / tq::NativePath(sub) / tq::NativePath(name);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(TQ_STANDIN_PATH, target);
    return tq::Utf8Path(target);
  }
  // A symbolic link dir/sub/name to the stand-in program. (Windows programs are not started
  // through links: there it is one more copy, in another folder.)
  std::string Link(const std::string& sub, const std::string& name) {
#ifdef _WIN32
    return Copy(sub, name);
#else
    const auto target = dir_ / sub / name;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_symlink(TQ_STANDIN_PATH, target);
    return target.string();
#endif
  }
  // A program without a window of its own that reports like the stand-in and then waits until
  // it is ended: on Linux a shell script (the table must name it by the script, not by its
  // interpreter), on Windows the stand-in without a window (Windows shows a script under its
  // interpreter's name, so no suite program is one).
  std::string Script(const std::string& sub, const std::string& name) {
#ifdef _WIN32
    return Copy(sub, name);
#else
    const auto target = dir_ / sub / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target) << "#!/bin/sh\n"
                             "echo \"$$ 0\" >/dev/fd/$2\n"
                             "read -r line </dev/fd/$4\n";
    chmod(target.c_str(), 0755);
    return target.string();
#endif
  }

  // Lets go of the stand-in's hold: an --args-to stand-in (or the script) then ends.
  void Release(const StandIn& s) {
    for (StandIn& t : started_) {
      if (t.pid != s.pid) continue;
#ifdef _WIN32
      if (t.hold) SetEvent(t.hold);
#else
      if (t.holdFd >= 0) {
        close(t.holdFd);
        t.holdFd = -1;
      }
#endif
    }
  }

  // Lets go of what the harness holds of the process (on Windows its process handle, which
  // keeps an ended process's object alive): after this only its id is known.
  void Forget(StandIn& s) {
    for (StandIn& t : started_) {
      if (t.pid != s.pid) continue;
#ifdef _WIN32
      if (t.process) CloseHandle(t.process);
      t.process = s.process = nullptr;
#else
      if (t.pidfd >= 0) close(t.pidfd);
      t.pidfd = s.pidfd = -1;
#endif
    }
  }

  // Starts program with the stand-in options (the report and hold options are added first)
  // and waits until it reports.
  StandIn Start(const std::string& program, std::vector<std::string> options = {},
                tq::WindowStyle style = tq::WindowStyle::Normal) {
#ifdef _WIN32
    const int n = ++counter_;
    StandIn s;
    s.path = program;
    s.report = dir_ / ("report-" + std::to_string(n) + ".txt");
    const std::wstring holdName =
        L"Local\\tqstandin-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n);
    s.hold = CreateEventW(nullptr, TRUE, FALSE, holdName.c_str());
    if (!s.hold) throw std::runtime_error("CreateEvent failed");
    std::vector<std::string> argv{program, "--report", tq::Utf8Path(s.report), "--hold",
                                  std::string(holdName.begin(), holdName.end())};
    argv.insert(argv.end(), options.begin(), options.end());
    try {
      launcher_->Start(argv, style);
    } catch (...) {
      CloseHandle(s.hold);
      throw;
    }
    const auto line = ReadReport(s, std::chrono::seconds(20));
    if (!line) {
      CloseHandle(s.hold);
      throw std::runtime_error(program + " did not report ready");
    }
    std::istringstream(*line) >> s.pid >> s.window >> s.show;
    s.process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                            static_cast<DWORD>(s.pid));
    if (!s.process) {
      CloseHandle(s.hold);
      throw std::runtime_error(program + ": cannot open the process");
    }
    started_.push_back(s);
    return s;
#else
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    int hold[2];
    if (pipe2(hold, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // Only this child gets the write end of its report pipe and the read end of its hold pipe.
    fcntl(report[1], F_SETFD, 0);
    fcntl(hold[0], F_SETFD, 0);
    std::vector<std::string> argv{program, "--ready-fd", std::to_string(report[1]), "--hold-fd",
                                  std::to_string(hold[0])};
    argv.insert(argv.end(), options.begin(), options.end());
    try {
      launcher_->Start(argv, style);
    } catch (...) {
      for (int fd : {report[0], report[1], hold[0], hold[1]}) close(fd);
      throw;
    }
    close(report[1]);
    close(hold[0]);
    const auto line = ReadLine(report[0], std::chrono::seconds(20));
    if (!line) {
      close(report[0]);
      close(hold[1]);
      throw std::runtime_error(program + " did not report ready");
    }
    StandIn s;
    s.path = program;
    s.reportFd = report[0];
    s.holdFd = hold[1];
    std::istringstream(*line) >> s.pid >> s.window;
    s.pidfd = PidfdOpen(static_cast<pid_t>(s.pid));
    if (s.pidfd < 0) throw std::runtime_error(program + ": no pidfd");
    started_.push_back(s);
    return s;
#endif
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<tq::ProcessLauncher> launcher_;
  std::vector<StandIn> started_;
#ifdef _WIN32
  int counter_ = 0;
#endif
};

}  // namespace tqtest
