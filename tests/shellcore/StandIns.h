#pragma once
// Real child processes under the suite's file names, started through the real launcher. Each
// stand-in reports "<pid> <window>" on a pipe once it is set up, so tests wait on that (with a
// deadline) rather than on time. Everything started here is ended by its pidfd at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ProcessLauncher.h"

#ifndef TQ_STANDIN_PATH
#error "TQ_STANDIN_PATH names the stand-in program"
#endif

namespace tqtest {

inline int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// True once the process behind the pidfd has ended (or the deadline passed: false).
inline bool WaitForExit(int pidfd, std::chrono::milliseconds within) {
  pollfd p{pidfd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(within.count())) == 1;
}

inline bool HasEnded(int pidfd) { return WaitForExit(pidfd, std::chrono::milliseconds(0)); }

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

struct StandIn {
  std::string path;
  pid_t pid = 0;
  std::uint32_t window = 0;
  int pidfd = -1;
  int reportFd = -1;  // read end of the pipe the stand-in reports on (ready, TERM)
  int holdFd = -1;    // write end of the pipe the stand-in may wait on
};

class StandIns {
 public:
  StandIns() : launcher_(tq::MakeProcessLauncher()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tqstandins.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
  }
  ~StandIns() {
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
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // The stand-in program copied to dir/sub/name.
  std::string Copy(const std::string& sub, const std::string& name) {
    const auto target = dir_ / sub / name;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(TQ_STANDIN_PATH, target);
    return target.string();
  }
  // A symbolic link dir/sub/name to the stand-in program.
  std::string Link(const std::string& sub, const std::string& name) {
    const auto target = dir_ / sub / name;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_symlink(TQ_STANDIN_PATH, target);
    return target.string();
  }
  // A shell script dir/sub/name that reports like the stand-in and then waits, with no child
  // process, until it is ended.
  std::string Script(const std::string& sub, const std::string& name) {
    const auto target = dir_ / sub / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target) << "#!/bin/sh\n"
                             "echo \"$$ 0\" >/dev/fd/$2\n"
                             "read -r line </dev/fd/$4\n";
    chmod(target.c_str(), 0755);
    return target.string();
  }

  // Lets go of the stand-in's hold pipe: an --args-to stand-in (or the script) then ends.
  void Release(const StandIn& s) {
    for (StandIn& t : started_)
      if (t.pid == s.pid && t.holdFd >= 0) {
        close(t.holdFd);
        t.holdFd = -1;
      }
  }

  // Starts program with the stand-in options (--ready-fd is added) and waits until it reports.
  StandIn Start(const std::string& program, std::vector<std::string> options = {}) {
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
      launcher_->Start(argv, tq::WindowStyle::Normal);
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
    s.pidfd = PidfdOpen(s.pid);
    if (s.pidfd < 0) throw std::runtime_error(program + ": no pidfd");
    started_.push_back(s);
    return s;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<tq::ProcessLauncher> launcher_;
  std::vector<StandIn> started_;
};

}  // namespace tqtest
