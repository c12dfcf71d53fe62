// The launcher with real programs of the suite running: the real /proc process list finds them,
// an entry brings the running copy forward instead of fetching it, and the confirmed exit ends
// them. Only the children this test starts are shown to the launcher, so other users of the
// machine's suite names are never touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <set>

#include "LauncherFixture.h"
#include "platform/ProcessTable.h"

extern char** environ;

using namespace launchertest;

namespace {

// The real process list and termination, narrowed to the given processes.
class OwnChildren : public tq::ProcessTable {
 public:
  explicit OwnChildren(std::set<pid_t>& pids) : pids_(pids), real_(tq::MakeProcessTable()) {}
  std::vector<tq::ProcessEntry> Snapshot() override {
    std::vector<tq::ProcessEntry> own;
    for (auto& p : real_->Snapshot())
      if (pids_.count(p.pid)) own.push_back(p);
    return own;
  }
  void Terminate(const std::vector<tq::ProcessEntry>& processes) override { real_->Terminate(processes); }

 private:
  std::set<pid_t>& pids_;
  std::unique_ptr<tq::ProcessTable> real_;
};

class LauncherWithRunningPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    m.services.processes = std::make_unique<OwnChildren>(children);
    // No display here: a running copy is found but has no window to bring forward.
    m.services.windows = tq::MakeWindowActivator();
    launcher = std::make_unique<frmMain>(m.services, m.run);
    launcher->Load();
    launcher->setTrayIconPresent(true);
    launcher->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
  }
  void TearDown() override {
    launcher.reset();
    for (pid_t pid : children) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Starts a copy of sleep under the suite program's file name.
  pid_t StartAs(const std::string& fileName) {
    const auto path = m.folder.path() / fileName;
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    std::string p = path.string(), arg = "120";
    char* argv[] = {p.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    children.insert(pid);
    return pid;
  }
  // True once the process list shows this many of the children under their suite names.
  bool Listed(size_t count) {
    return WaitUntil([&] {
      size_t named = 0;
      for (const auto& p : m.services.processes->Snapshot())
        if (p.exeName.find(".exe") != std::string::npos) ++named;
      return named == count;
    });
  }
  // How the child ended, waiting at most `within`; nullopt while it still runs.
  std::optional<int> EndSignal(pid_t pid, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, within);
    if (!ended) return std::nullopt;
    children.erase(pid);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  LauncherMachine m;
  std::set<pid_t> children;
  std::unique_ptr<frmMain> launcher;
};

TEST_F(LauncherWithRunningPrograms, EntryOfARunningProgramFetchesNothing) {
  ASSERT_NE(StartAs("TQMis.exe"), 0);
  ASSERT_TRUE(Listed(1));
  m.location.Serve("TQMis.exe", RecorderScript(m.folder.path() / "never.args"));

  QTest::mouseClick(launcher->findChild<QLabel*>(QStringLiteral("ImgMnu0")), Qt::LeftButton, {}, QPoint(5, 5));

  EXPECT_EQ(m.location.Requests("TQMis.exe"), 0);
  EXPECT_FALSE(launcher->isVisible());
  EXPECT_TRUE(m.boxes->boxes.empty());
}

TEST_F(LauncherWithRunningPrograms, ConfirmedExitEndsEveryCopyOfTheFive) {
  const pid_t mis = StartAs("TQMis.exe");
  const pid_t cfg = StartAs("TQCfg.exe");
  const pid_t other = StartAs("XTQMis.exe");
  ASSERT_TRUE(mis && cfg && other);
  ASSERT_TRUE(Listed(3));
  QSignalSpy exited(launcher.get(), &frmMain::exitConfirmed);

  launcher->sbgExitProgram();

  EXPECT_EQ(exited.count(), 1);
  EXPECT_EQ(EndSignal(mis), SIGTERM);
  EXPECT_EQ(EndSignal(cfg), SIGTERM);
  EXPECT_EQ(EndSignal(other, std::chrono::milliseconds(200)), std::nullopt) << "XTQMis.exe is another program";
}

}  // namespace
