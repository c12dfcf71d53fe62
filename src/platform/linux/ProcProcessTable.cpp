#include "platform/linux/ProcProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <vector>

namespace tq {
namespace {

using Clock = std::chrono::steady_clock;

// The kernel keeps at most this many bytes of a process's short name (comm).
constexpr std::size_t kCommMax = 15;

std::string_view BaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The executable's file name from the exe link's target; a program replaced on disk while it
// runs reads "<path> (deleted)".
std::string_view ExeBaseName(std::string_view exeTarget) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (exeTarget.size() > kDeleted.size() && exeTarget.substr(exeTarget.size() - kDeleted.size()) == kDeleted)
    exeTarget.remove_suffix(kDeleted.size());
  return BaseName(exeTarget);
}

// comm is the file name the program was started under, cut at 15 bytes: does it name `name`?
bool NamedByComm(std::string_view comm, std::string_view name) {
  return !comm.empty() && (name == comm || (comm.size() >= kCommMax && name.substr(0, comm.size()) == comm));
}

// Reads a whole (small) file into buf; false when it cannot be opened.
bool ReadSmallFile(const std::string& path, std::string& buf, std::size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  buf.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = read(fd, buf.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  buf.resize(got);
  return true;
}

// The first number of status's "Uid:" line is the real user id.
std::optional<unsigned long> RealUid(std::string_view status) {
  std::size_t at = 0;
  if (status.substr(0, 4) != "Uid:") {
    at = status.find("\nUid:");
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  std::size_t p = at + 4;
  while (p < status.size() && (status[p] == ' ' || status[p] == '\t')) ++p;
  unsigned long uid = 0;
  const auto [end, ec] = std::from_chars(status.data() + p, status.data() + status.size(), uid);
  if (ec != std::errc() || end == status.data() + p) return std::nullopt;
  return uid;
}

struct StatFields {
  std::string_view comm;
  char state = '?';
  std::uint64_t startTime = 0;
};

// /proc/PID/stat: "pid (comm) state ppid ... starttime ...". The short name may itself hold
// spaces and parentheses, so it runs to the last ')'.
std::optional<StatFields> ParseStat(std::string_view stat) {
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  StatFields f;
  f.comm = stat.substr(open + 1, close - open - 1);
  // Fields after the name, counted from 3 (state); the start time is field 22.
  std::size_t p = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (p < stat.size() && stat[p] == ' ') ++p;
    const std::size_t end = std::min(stat.find(' ', p), stat.size());
    if (p >= end) return std::nullopt;
    const std::string_view token = stat.substr(p, end - p);
    if (field == 3) f.state = token[0];
    if (field == 22) {
      const auto [last, ec] = std::from_chars(token.data(), token.data() + token.size(), f.startTime);
      if (ec != std::errc() || last != token.data() + token.size()) return std::nullopt;
    }
    p = end;
  }
  return f;
}

std::optional<std::uint64_t> StartTimeNow(pid_t pid) {
  std::string buf;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", buf, 4096)) return std::nullopt;
  const auto f = ParseStat(buf);
  if (!f) return std::nullopt;
  return f->startTime;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool PidfdSignal(int pidfd, int sig) { return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0; }

// Waits until every process behind the pidfds has ended or the deadline passes; the ended ones
// are closed and dropped from the list.
void WaitForExits(std::vector<int>& pidfds, Clock::time_point deadline) {
  std::vector<pollfd> fds;
  while (!pidfds.empty()) {
    fds.clear();
    for (int fd : pidfds) fds.push_back(pollfd{fd, POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int rc = poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left, 0)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return;
    std::vector<int> alive;
    for (const pollfd& p : fds) {
      if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
        close(p.fd);
      else
        alive.push_back(p.fd);
    }
    pidfds.swap(alive);
    if (rc == 0 || Clock::now() >= deadline) return;
  }
}

class ProcProcessTable final : public ProcessTable {
 public:
  ProcProcessTable(std::string procRoot, std::chrono::milliseconds grace) : root_(std::move(procRoot)), grace_(grace) {}

  std::vector<ProcessEntry> Snapshot() override {
    std::vector<ProcessEntry> out;
    DIR* dir = opendir(root_.c_str());
    if (!dir) return out;
    std::vector<pid_t> pids;
    while (const dirent* d = readdir(dir)) {
      pid_t pid = 0;
      const char* name = d->d_name;
      const char* end = name + std::char_traits<char>::length(name);
      const auto [last, ec] = std::from_chars(name, end, pid);
      if (ec == std::errc() && last == end && pid > 0) pids.push_back(pid);
    }
    closedir(dir);
    std::sort(pids.begin(), pids.end());

    const unsigned long me = getuid();
    const pid_t self = getpid();
    std::string status, stat, cmdline, base;
    char exe[PATH_MAX];
    for (pid_t pid : pids) {
      if (pid == self) continue;
      base = root_;
      base += '/';
      base += std::to_string(pid);
      base += '/';
      // Only the user's own processes: as root too, never another user's.
      if (!ReadSmallFile(base + "status", status, 8192)) continue;
      const auto uid = RealUid(status);
      if (!uid || *uid != me) continue;
      if (!ReadSmallFile(base + "stat", stat, 4096)) continue;
      const auto fields = ParseStat(stat);
      // A zombie (or a process being torn down) is no longer a running program.
      if (!fields || fields->state == 'Z' || fields->state == 'X') continue;
      const ssize_t n = readlink((base + "exe").c_str(), exe, sizeof exe);
      const std::string_view exeTarget(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
      // Most processes are native programs whose executable is what comm names: their command
      // line is not needed (reading /proc files is the cost of a scan).
      cmdline.clear();
      if (!NamedByComm(fields->comm, ExeBaseName(exeTarget)) && !ReadSmallFile(base + "cmdline", cmdline, 16384))
        cmdline.clear();
      out.push_back(ProcessEntry{pid, ExecutableNameFromProc(exeTarget, fields->comm, cmdline), fields->startTime});
    }
    return out;
  }

  void Terminate(const std::vector<ProcessEntry>& processes) override {
    const auto start = Clock::now();
    const auto deadline = start + grace_;
    const auto forceAt = deadline - std::min<std::chrono::milliseconds>(grace_ / 4, std::chrono::milliseconds(500));

    std::vector<int> pidfds;
    for (const ProcessEntry& e : processes) {
      const int fd = PidfdOpen(e.pid);
      if (fd < 0) continue;  // already gone, or not ours to see
      // The pidfd holds on to whatever process had the id when it was opened. If the id still
      // shows the start mark of the snapshot now, that process is the one in the snapshot.
      const auto started = StartTimeNow(e.pid);
      if (!started || *started != e.startMark || !PidfdSignal(fd, SIGTERM)) {
        close(fd);
        continue;
      }
      pidfds.push_back(fd);
    }
    WaitForExits(pidfds, forceAt);
    for (int fd : pidfds) PidfdSignal(fd, SIGKILL);
    WaitForExits(pidfds, deadline);
    for (int fd : pidfds) close(fd);
  }

 private:
  std::string root_;
  std::chrono::milliseconds grace_;
};

}  // namespace

std::string ExecutableNameFromProc(std::string_view exeTarget, std::string_view comm, std::string_view cmdline) {
  const std::string_view exeBase = ExeBaseName(exeTarget);
  const auto namedByComm = [comm](std::string_view name) { return NamedByComm(comm, name); };
  // A native program: the executable itself carries the name.
  if (!exeBase.empty() && namedByComm(exeBase)) return std::string(exeBase);

  // Otherwise the executable is an interpreter (a script: sh, python3, perl ...), the Windows
  // loader (a program under Wine: argv[0] is its Windows path), or a link to the program:
  // the name is the command-line word that comm names, argv[0] first.
  std::size_t p = 0;
  while (p < cmdline.size()) {
    std::size_t end = cmdline.find('\0', p);
    if (end == std::string_view::npos) end = cmdline.size();
    const std::string_view word = BaseName(cmdline.substr(p, end - p));
    if (namedByComm(word)) return std::string(word);
    p = end + 1;
  }
  // A program that renamed itself shows that name; one cut at 15 bytes shows its executable.
  if (!comm.empty() && (comm.size() < kCommMax || exeBase.empty())) return std::string(comm);
  return std::string(exeBase);
}

std::unique_ptr<ProcessTable> MakeProcProcessTable(std::string procRoot, std::chrono::milliseconds grace) {
  return std::make_unique<ProcProcessTable>(std::move(procRoot), grace);
}

std::unique_ptr<ProcessTable> MakeProcessTable(std::chrono::milliseconds grace) {
  return MakeProcProcessTable("/proc", grace);
}

}  // namespace tq
