// The single-instance lock with real processes: refusal, the restart hand-over, killed copies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/linux/FlockSingleInstance.h"
#include "settings/Settings.h"
#include "support/TempMachineRoot.h"

namespace fs = std::filesystem;

namespace {

struct ReportLine {
  pid_t pid;
  std::string what;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies started by our copies are reaped by us when their parent ends first.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    display_ =
        "test-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    report_ = fs::temp_directory_path() / ("tqlock-" + display_ + ".txt");
    fs::remove(report_);
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove(report_);
  }

  pid_t Probe(const std::string& mode) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(TQ_LOCK_PROBE, TQ_LOCK_PROBE, mode.c_str(), display_.c_str(), report_.c_str(), nullptr);
      _exit(127);
    }
    started_.push_back(pid);
    return pid;
  }

  std::vector<ReportLine> Lines() const {
    std::vector<ReportLine> lines;
    std::ifstream in(report_);
    std::string line;
    while (std::getline(in, line)) {
      auto sp = line.find(' ');
      lines.push_back({static_cast<pid_t>(std::stol(line.substr(0, sp))), line.substr(sp + 1)});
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

  int ExitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    std::erase(started_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Kill(pid_t pid) {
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

  std::string display_;
  fs::path report_;
  std::vector<pid_t> started_;
};

TEST_F(SingleInstanceTest, ASecondCopyIsRefusedAndAKilledCopyLeavesNoLock) {
  pid_t first = Probe("hold");
  auto lines = WaitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].pid, first);
  EXPECT_EQ(lines[0].what, "acquired 0");

  pid_t second = Probe("hold");
  EXPECT_EQ(ExitCode(second), 3);
  lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].what, "refused");

  Kill(first);
  pid_t third = Probe("hold");
  lines = WaitForLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].pid, third);
  EXPECT_EQ(lines[2].what, "acquired 0") << "the killed copy's lock went with it";
}

TEST_F(SingleInstanceTest, TheRestartedCopyTakesOverWhileTheOldOneStillHoldsTheLock) {
  pid_t old = Probe("restart");
  EXPECT_EQ(ExitCode(old), 0);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].pid, old);
  EXPECT_EQ(lines[0].what, "acquired 0");
  const pid_t fresh = lines[1].pid;
  EXPECT_NE(fresh, old);
  EXPECT_EQ(lines[1].what, "acquired 1") << "the new copy recognised the inherited lock";
  EXPECT_EQ(lines[2].pid, old);
  EXPECT_EQ(lines[2].what, "ending") << "the old copy still ran while the new one took the lock";
  started_.push_back(fresh);

  EXPECT_EQ(RunningCopies(), 1);
  pid_t intruder = Probe("hold");
  EXPECT_EQ(ExitCode(intruder), 3) << "the restarted copy really holds the lock";

  Kill(fresh);
  pid_t next = Probe("hold");
  lines = WaitForLines(5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4].pid, next);
  EXPECT_EQ(lines[4].what, "acquired 0");
}

TEST_F(SingleInstanceTest, ProgramsStartedOtherwiseDoNotCarryTheLockAway) {
  pid_t parent = Probe("spawn");
  EXPECT_EQ(ExitCode(parent), 0);
  auto lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].what, "refused");
}

#ifdef TQ_RESTART_PROBE
// The whole restart with the start-up window: the first copy fetches a changed component and
// restarts; the new copy finds everything current and shows the login window; afterwards exactly
// one copy runs and holds the lock.
TEST(RestartWithTheStartupWindow, LeavesOneCopyShowingTheLogin) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  TempMachineRoot root;
  const fs::path share = root.root() / "share", runtime = root.root() / "runtime";
  fs::create_directories(share);
  fs::create_directories(root.root() / "program");
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::ofstream(share / "TQOCX.OCX") << "a changed component";
  tq::WriteSetting(tq::REG_HTTPLOC, share.string());
  const fs::path report = root.root() / "report.txt";

  auto start = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      execl(TQ_RESTART_PROBE, TQ_RESTART_PROBE, nullptr);
      _exit(127);
    }
    return pid;
  };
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

  const pid_t first = start();
  auto seen = waitFor(2);
  int status = -1;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::to_string(first) + " restarted");
  const pid_t second = static_cast<pid_t>(std::stol(seen[1]));
  EXPECT_NE(second, first);
  EXPECT_EQ(seen[1], std::to_string(second) + " login inherited");
  EXPECT_TRUE(fs::exists(tq::SystemDirectory() + "/TQOCX.OCX"));

  const pid_t intruder = start();
  waitpid(intruder, &status, 0);
  seen = lines();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], std::to_string(intruder) + " refused");
  EXPECT_EQ(kill(second, 0), 0) << "the restarted copy is the one that runs";

  kill(second, SIGKILL);
  waitpid(second, nullptr, 0);
}
#endif

TEST(SingleInstanceLockPath, NamedAfterTheDisplayInTheRuntimeFolder) {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(rt);
  EXPECT_EQ(tq::FlockSingleInstance::LockPath(":0"), std::string(rt) + "/tqmain-%3A0.lock");
  EXPECT_EQ(tq::FlockSingleInstance::LockPath("offscreen"), std::string(rt) + "/tqmain-offscreen.lock");
  EXPECT_NE(tq::FlockSingleInstance::LockPath(":0"), tq::FlockSingleInstance::LockPath(":1"));
}

// Without a runtime folder of the user's own, the lock goes into ~/.cache/tqsuite, made private.
// A folder or link somebody else planted there is never used, and nothing is made through it.
TEST(SingleInstanceLockPath, WithoutARuntimeFolderOnlyAPrivateFolderOfOurOwn) {
  const std::string savedRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  TempMachineRoot scratch;
  const fs::path home = scratch.root() / "home";
  const fs::path elsewhere = scratch.root() / "elsewhere";
  fs::create_directories(home);
  fs::create_directories(elsewhere);
  setenv("HOME", home.c_str(), 1);

  const fs::path shared = scratch.root() / "shared-runtime";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);  // a runtime folder anybody may write is not ours
  const fs::path folder = home / ".cache" / "tqsuite";
  EXPECT_EQ(tq::FlockSingleInstance::LockPath("wayland-0"), (folder / "tqmain-wayland-0.lock").string());
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(tq::FlockSingleInstance::LockPath(":0"), (folder / "tqmain-%3A0.lock").string());

  struct Plant {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Plant> plants = {
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, folder); }},
      {"a folder others may write",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::all);
       }},
      {"another user's folder",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         if (geteuid() == 0) ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    if (std::string(p.what) == "another user's folder" && geteuid() != 0) continue;
    fs::remove_all(folder);
    p.make();
    EXPECT_EQ(tq::FlockSingleInstance::LockPath(":0"), "");
    auto lock = tq::SingleInstance::Acquire(":0");
    ASSERT_TRUE(lock) << "the program still runs";
    EXPECT_FALSE(lock->Held());
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is made through a planted link";
  }
  fs::remove_all(folder);
  setenv("HOME", savedHome.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

TEST(SingleInstanceInProcess, OneHolderPerDisplay) {
  const std::string display = "inproc-" + std::to_string(getpid());
  auto first = tq::SingleInstance::Acquire(display);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Held());
  EXPECT_FALSE(first->Inherited());
  EXPECT_FALSE(tq::SingleInstance::Acquire(display)) << "the same display is taken";
  EXPECT_TRUE(tq::SingleInstance::Acquire(display + "-other")) << "another display is not";
  first.reset();
  EXPECT_TRUE(tq::SingleInstance::Acquire(display));
}

}  // namespace
