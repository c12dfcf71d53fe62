// The single-instance lock with real processes: refusal, the restart hand-over, killed copies.
// The same cases on Linux (an flock handed over as an open descriptor) and on Windows (a named
// mutex handed over as an inherited handle).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// (after windows.h)
#include <tlhelp32.h>

#include <map>

#include "platform/windows/CommandLine.h"
#else
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "settings/Settings.h"
#ifdef TQ_RESTART_PROBE
#include "support/TempMachineRoot.h"
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
using Pid = DWORD;
Pid OwnPid() { return GetCurrentProcessId(); }
#else
using Pid = pid_t;
Pid OwnPid() { return getpid(); }
#endif

struct ReportLine {
  Pid pid;
  std::string what;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // Copies started by our copies are reaped by us when their parent ends first.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    display_ =
        "test-" + std::to_string(OwnPid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    report_ = fs::temp_directory_path() / ("tqlock-" + display_ + ".txt");
    fs::remove(report_);
  }
  void TearDown() override {
    while (!started_.empty()) Kill(started_.back());
    fs::remove(report_);
  }

#ifdef _WIN32
  Pid Probe(const std::string& mode) {
    return StartFollowed({tq::NativePath(TQ_LOCK_PROBE).wstring(), tq::NativePath(mode).wstring(),
                          tq::NativePath(display_).wstring(), report_.wstring()},
                         "the lock probe");
  }

  // Starts argv (the program first) and follows it from here on.
  Pid StartFollowed(const std::vector<std::wstring>& argv, const std::string& what) {
    std::wstring commandLine = tq::win::BuildCommandLine(argv);
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv.front().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info,
                        &process))
      throw std::runtime_error("cannot start " + what);
    CloseHandle(process.hThread);
    handles_[process.dwProcessId] = process.hProcess;
    started_.push_back(process.dwProcessId);
    return process.dwProcessId;
  }

  // A copy our copies started: the test follows it from here on.
  void Adopt(Pid pid) {
    if (HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
      handles_[pid] = h;
      started_.push_back(pid);
    }
  }

  int ExitCode(Pid pid) {
    const HANDLE h = handles_.at(pid);
    DWORD code = 0;
    const bool ended = WaitForSingleObject(h, 30000) == WAIT_OBJECT_0 && GetExitCodeProcess(h, &code);
    Forget(pid);
    return ended ? static_cast<int>(code) : -1;
  }

  void Kill(Pid pid) {
    TerminateProcess(handles_.at(pid), 9);
    WaitForSingleObject(handles_.at(pid), 10000);
    Forget(pid);
  }

  void Forget(Pid pid) {
    CloseHandle(handles_.at(pid));
    handles_.erase(pid);
    std::erase(started_, pid);
  }

  // The running copies of the probe (the tests that start them run one at a time).
  static int RunningCopies() {
    const std::wstring probe = tq::NativePath(TQ_LOCK_PROBE).filename().wstring();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (CompareStringOrdinal(entry.szExeFile, -1, probe.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
      // Wine still lists a process that has just ended for a moment.
      const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
      if (h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT) ++count;
      if (h) CloseHandle(h);
    }
    CloseHandle(snapshot);
    return count;
  }

  std::map<Pid, HANDLE> handles_;
#else
  Pid Probe(const std::string& mode) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(TQ_LOCK_PROBE, TQ_LOCK_PROBE, mode.c_str(), display_.c_str(), report_.c_str(), nullptr);
      _exit(127);
    }
    started_.push_back(pid);
    return pid;
  }

  // A copy our copies started: as their subreaper we collect it.
  void Adopt(Pid pid) { started_.push_back(pid); }

  int ExitCode(Pid pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    std::erase(started_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Kill(Pid pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::erase(started_, pid);
  }

  // A process may end while it is read: its files then read as empty instead of throwing.
  static std::string ReadProcFile(const fs::path& file) {
    try {
      std::ifstream in(file);
      return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } catch (const std::exception&) {
      return {};
    }
  }

  // The copies of the probe holding our display's name, as the process list shows them.
  int RunningCopies() const {
    int count = 0;
    for (auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string cmdline = ReadProcFile(e.path() / "cmdline");
      const std::string stat = ReadProcFile(e.path() / "stat");
      bool zombie = stat.find(") Z ") != std::string::npos;
      if (!zombie && cmdline.find(display_) != std::string::npos) ++count;
    }
    return count;
  }
#endif

  std::vector<ReportLine> Lines() const {
    std::vector<ReportLine> lines;
    std::ifstream in(report_);
    std::string line;
    while (std::getline(in, line)) {
      auto sp = line.find(' ');
      lines.push_back({static_cast<Pid>(std::stoll(line.substr(0, sp))), line.substr(sp + 1)});
    }
    return lines;
  }

  // Waits (with a deadline) until the report holds `count` lines.
  std::vector<ReportLine> WaitForLines(size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<ReportLine> lines = Lines();
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lines = Lines();
    }
    return lines;
  }

  std::string display_;
  fs::path report_;
  std::vector<Pid> started_;
};

TEST_F(SingleInstanceTest, ASecondCopyIsRefusedAndAKilledCopyLeavesNoLock) {
  Pid first = Probe("hold");
  auto lines = WaitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].pid, first);
  EXPECT_EQ(lines[0].what, "acquired 0");

  Pid second = Probe("hold");
  EXPECT_EQ(ExitCode(second), 3);
  lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].what, "refused");

  Kill(first);
  Pid third = Probe("hold");
  lines = WaitForLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].pid, third);
  EXPECT_EQ(lines[2].what, "acquired 0") << "the killed copy's lock went with it";
}

TEST_F(SingleInstanceTest, TheRestartedCopyTakesOverWhileTheOldOneStillHoldsTheLock) {
  Pid old = Probe("restart");
  EXPECT_EQ(ExitCode(old), 0);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].pid, old);
  EXPECT_EQ(lines[0].what, "acquired 0");
  const Pid fresh = lines[1].pid;
  EXPECT_NE(fresh, old);
  EXPECT_EQ(lines[1].what, "acquired 1") << "the new copy recognised the inherited lock";
  EXPECT_EQ(lines[2].pid, old);
  EXPECT_EQ(lines[2].what, "ending") << "the old copy still ran while the new one took the lock";
  Adopt(fresh);

  EXPECT_EQ(RunningCopies(), 1);
  Pid intruder = Probe("hold");
  EXPECT_EQ(ExitCode(intruder), 3) << "the restarted copy really holds the lock";

  Kill(fresh);
  Pid next = Probe("hold");
  lines = WaitForLines(5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4].pid, next);
  EXPECT_EQ(lines[4].what, "acquired 0");
}

TEST_F(SingleInstanceTest, ProgramsStartedOtherwiseDoNotCarryTheLockAway) {
  Pid parent = Probe("spawn");
  EXPECT_EQ(ExitCode(parent), 0);
  auto lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].what, "refused");
}

#ifdef TQ_RESTART_PROBE
// The whole restart with the start-up window: the first copy fetches a changed component and
// restarts; the new copy finds everything current and shows the login window; afterwards exactly
// one copy runs and holds the lock.
class RestartWithTheStartupWindow : public SingleInstanceTest {
 protected:
  // A copy of the probe, on the machine root of this test (its report file, its key store).
  Pid StartCopy() {
#ifdef _WIN32
    return StartFollowed({tq::NativePath(TQ_RESTART_PROBE).wstring()}, "the restart probe");
#else
    const fs::path runtime = root_.root() / "runtime";
    pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      execl(TQ_RESTART_PROBE, TQ_RESTART_PROBE, nullptr);
      _exit(127);
    }
    started_.push_back(pid);
    return pid;
#endif
  }
  bool Running(Pid pid) {
#ifdef _WIN32
    return handles_.count(pid) && WaitForSingleObject(handles_.at(pid), 0) == WAIT_TIMEOUT;
#else
    return kill(pid, 0) == 0;
#endif
  }

  TempMachineRoot root_;
};

TEST_F(RestartWithTheStartupWindow, LeavesOneCopyShowingTheLogin) {
  const fs::path share = root_.root() / "share", runtime = root_.root() / "runtime";
  fs::create_directories(share);
  fs::create_directories(root_.root() / "program");
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::ofstream(share / "TQOCX.OCX") << "a changed component";
  tq::WriteSetting(tq::REG_HTTPLOC, tq::Utf8Path(share));
  const fs::path report = root_.root() / "report.txt";

  auto lines = [&] {
    std::vector<std::string> out;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  auto waitFor = [&](size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lines().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return lines();
  };

  const Pid first = StartCopy();
  auto seen = waitFor(2);
  EXPECT_EQ(ExitCode(first), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::to_string(first) + " restarted");
  const Pid second = static_cast<Pid>(std::stol(seen[1]));
  Adopt(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(seen[1], std::to_string(second) + " login inherited");
  EXPECT_TRUE(fs::exists(tq::NativePath(tq::JoinPath(tq::SystemDirectory(), "TQOCX.OCX"))));

  const Pid intruder = StartCopy();
  EXPECT_EQ(ExitCode(intruder), 0);
  seen = lines();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], std::to_string(intruder) + " refused");
  EXPECT_TRUE(Running(second)) << "the restarted copy is the one that runs";
  // (TearDown ends it.)
}
#endif

TEST(SingleInstanceInProcess, OneHolderPerDisplay) {
  const std::string display = "inproc-" + std::to_string(OwnPid());
  auto first = tq::SingleInstance::Acquire(display);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Held());
  EXPECT_FALSE(first->Inherited());
  EXPECT_FALSE(tq::SingleInstance::Acquire(display)) << "the same display is taken";
  EXPECT_TRUE(tq::SingleInstance::Acquire(display + "-other")) << "another display is not";
  first.reset();
  EXPECT_TRUE(tq::SingleInstance::Acquire(display));
}

// Whatever the display is called, its lock is a lock of its own: characters that mean something
// in a path or an object name never make the lock fail or two displays share one.
TEST(SingleInstanceInProcess, AnyDisplayNameHasALockOfItsOwn) {
  const std::string tag = std::to_string(OwnPid());
  const std::vector<std::string> displays = {
      ":0." + tag,      ":0/" + tag,   ":0\\" + tag,  "Local\\" + tag,      "Global\\" + tag,
      "..\\..\\" + tag, "%3A0." + tag, "a b*?" + tag, "\xED\x99\x8D" + tag,
  };
  std::vector<std::unique_ptr<tq::SingleInstance>> held;
  for (const std::string& d : displays) {
    auto lock = tq::SingleInstance::Acquire(d);
    ASSERT_TRUE(lock) << d << ": taken by another display's lock";
    EXPECT_TRUE(lock->Held()) << d;
    EXPECT_FALSE(tq::SingleInstance::Acquire(d)) << d << ": a second holder";
    held.push_back(std::move(lock));
  }
}

}  // namespace
