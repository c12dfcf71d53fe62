// The launcher with real programs of the suite running: the real process list (/proc, or the
// Toolhelp snapshot on Windows) finds them, an entry brings the running copy forward instead of
// fetching it, and the confirmed exit ends them. Only the children this test starts are shown to
// the launcher, so other users of the machine's suite names are never touched.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <set>

#include "LauncherFixture.h"
#include "platform/ProcessTable.h"

#ifndef _WIN32
extern char** environ;
#endif

using namespace launchertest;

namespace {

// The real process list and termination, narrowed to the given processes.
class OwnChildren : public tq::ProcessTable {
 public:
  explicit OwnChildren(std::set<tq::ProcessId>& pids) : pids_(pids), real_(tq::MakeProcessTable()) {}
  std::vector<tq::ProcessEntry> Snapshot() override {
    std::vector<tq::ProcessEntry> own;
    for (auto& p : real_->Snapshot())
      if (pids_.count(p.pid)) own.push_back(p);
    return own;
  }
  void Terminate(const std::vector<tq::ProcessEntry>& processes) override { real_->Terminate(processes); }

 private:
  std::set<tq::ProcessId>& pids_;
  std::unique_ptr<tq::ProcessTable> real_;
};

#ifdef _WIN32
// How a child ends when the launcher asks it to: its window closes and it returns 0.
constexpr int kAskedToEnd = 0;
#else
// How a child ends when the launcher asks it to: SIGTERM.
constexpr int kAskedToEnd = SIGTERM;
#endif

class LauncherWithRunningPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    m.services.processes = std::make_unique<OwnChildren>(children);
    // Offscreen a running copy is found but has no window to bring forward; under Wine its
    // window comes forward.
    m.services.windows = tq::MakeWindowActivator();
    launcher = std::make_unique<frmMain>(m.services, m.run);
    launcher->Load();
    launcher->setTrayIconPresent(true);
    launcher->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
  }
  void TearDown() override {
    launcher.reset();
#ifdef _WIN32
    for (auto& [pid, process] : processes_) {
      TerminateProcess(process, 9);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
#else
    for (tq::ProcessId pid : children) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
#endif
  }
  // Starts a program that runs until it is ended, under the suite program's file name: a copy of
  // sleep on Linux, of the suite-program stand-in (with a window, as the suite's programs have)
  // on Windows.
  tq::ProcessId StartAs(const std::string& fileName) {
    const auto path = m.folder.path() / fileName;
#ifdef _WIN32
    std::filesystem::copy_file(TQ_STANDIN_PATH, path, std::filesystem::copy_options::overwrite_existing);
    // Its report line says its window is up: asked to end before that, it would have no window
    // to be asked through.
    const auto report = m.folder.path() / (fileName + ".ready");
    std::wstring command = L"\"" + path.wstring() + L"\" --window --report \"" + report.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      return 0;
    CloseHandle(info.hThread);
    processes_[info.dwProcessId] = info.hProcess;
    children.insert(info.dwProcessId);
    if (!WaitUntil([&] { return std::filesystem::exists(report) && std::filesystem::file_size(report) > 0; })) return 0;
    return info.dwProcessId;
#else
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    std::string p = path.string(), arg = "120";
    char* argv[] = {p.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    children.insert(pid);
    return pid;
#endif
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
  // How the child ended (its signal on Linux, its exit code on Windows), waiting at most
  // `within`; nullopt while it still runs.
  std::optional<int> EndedWith(tq::ProcessId pid, std::chrono::milliseconds within = std::chrono::seconds(5)) {
#ifdef _WIN32
    const HANDLE process = processes_.at(pid);
    if (WaitForSingleObject(process, static_cast<DWORD>(within.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    processes_.erase(pid);
    children.erase(pid);
    return static_cast<int>(code);
#else
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, within);
    if (!ended) return std::nullopt;
    children.erase(pid);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
#endif
  }

  LauncherMachine m;
  std::set<tq::ProcessId> children;
#ifdef _WIN32
  std::map<tq::ProcessId, HANDLE> processes_;
#endif
  std::unique_ptr<frmMain> launcher;
};

TEST_F(LauncherWithRunningPrograms, EntryOfARunningProgramFetchesNothing) {
  ASSERT_NE(StartAs("TQMis.exe"), 0);
  ASSERT_TRUE(Listed(1));
  m.location.Serve("TQMis.exe", RecorderProgram(m.folder.path() / "never.args"));

  QTest::mouseClick(launcher->findChild<QLabel*>(QStringLiteral("ImgMnu0")), Qt::LeftButton, {}, QPoint(5, 5));

  EXPECT_EQ(m.location.Requests("TQMis.exe"), 0);
  EXPECT_FALSE(launcher->isVisible());
  EXPECT_TRUE(m.boxes->boxes.empty());
}

TEST_F(LauncherWithRunningPrograms, ConfirmedExitEndsEveryCopyOfTheFive) {
  const tq::ProcessId mis = StartAs("TQMis.exe");
  const tq::ProcessId cfg = StartAs("TQCfg.exe");
  const tq::ProcessId other = StartAs("XTQMis.exe");
  ASSERT_TRUE(mis && cfg && other);
  ASSERT_TRUE(Listed(3));
  QSignalSpy exited(launcher.get(), &frmMain::exitConfirmed);

  launcher->sbgExitProgram();

  EXPECT_EQ(exited.count(), 1);
  EXPECT_EQ(EndedWith(mis), kAskedToEnd);
  EXPECT_EQ(EndedWith(cfg), kAskedToEnd);
  EXPECT_EQ(EndedWith(other, std::chrono::milliseconds(200)), std::nullopt) << "XTQMis.exe is another program";
}

}  // namespace
