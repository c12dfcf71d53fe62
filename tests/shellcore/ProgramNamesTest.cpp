// The name rule, the order ActivateProgram and KillProgram work in, and how the /proc table
// names processes (over a made-up /proc tree).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/ProcProcessTable.h"
#include "shell/ProgramControl.h"
#include "shellcore/FakeProc.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// WantedExecutableName adds ".exe" only when the name has no dot at all, and leaves the case
// alone: "TQMis" becomes "TQMis.exe", while "TQMis.EXE" and "TQ.Mis" come back unchanged.
TEST(ProgramNames, ExeIsAppendedOnlyToANameWithoutADot) {
  EXPECT_EQ(tq::WantedExecutableName("TQMis"), "TQMis.exe");
  EXPECT_EQ(tq::WantedExecutableName("TQMis.exe"), "TQMis.exe");
  EXPECT_EQ(tq::WantedExecutableName("TQMis.EXE"), "TQMis.EXE");
  EXPECT_EQ(tq::WantedExecutableName("a.b"), "a.b");
  EXPECT_EQ(tq::WantedExecutableName("TQ.Mis"), "TQ.Mis");
}

// ExecutableNameMatches compares the whole last path component, ignoring case, and splits on
// either slash. So "Z:\\opt/suite\\tqmis.EXE" matches through its final "tqmis.EXE". "TQMis.exe/"
// ends in an empty component and fails, and so do names that merely contain or extend "TQMis.exe".
TEST(ProgramNames, TheWholeFileNameMustMatchInAnyCase) {
  struct Case {
    const char* exeName;
    bool matches;
  };
  const Case cases[] = {
      {"TQMis.exe", true},
      {"TQMIS.EXE", true},
      {"tqmis.exe", true},
      {"C:\\Suite\\TQMis.exe", true},
      {"/opt/suite/TQMis.exe", true},
      {"Z:\\opt/suite\\tqmis.EXE", true},
      {"XTQMis.exe", false},
      {"C:\\Suite\\XTQMis.exe", false},
      {"TQMis.exe.bak", false},
      {"Mis.exe", false},
      {"TQMis", false},
      {"TQMis.exe/", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tq::ExecutableNameMatches("TQMis.exe", c.exeName), c.matches) << '"' << c.exeName << '"';
}

// A process table whose snapshot is given, recording what it was asked to end.
class ListedProcesses : public tq::ProcessTable {
 public:
  // Every Snapshot returns the same list and bumps the count, so a test can check that each
  // control call takes its own snapshot.
  explicit ListedProcesses(std::vector<tq::ProcessEntry> list) : list_(std::move(list)) {}
  std::vector<tq::ProcessEntry> Snapshot() override {
    ++snapshots;
    return list_;
  }
  // The pids are appended in the order given, across all calls, so `ended` shows both which
  // processes were ended and in what order.
  void Terminate(const std::vector<tq::ProcessEntry>& processes) override {
    for (const auto& p : processes) ended.push_back(p.pid);
    ++terminateCalls;
  }
  std::vector<pid_t> ended;
  int snapshots = 0;
  int terminateCalls = 0;

 private:
  std::vector<tq::ProcessEntry> list_;
};

class RecordingWindows : public tq::WindowActivator {
 public:
  // Activate records every pid it is asked about and answers hasWindow_ for all of them, which
  // lets a test pretend the process has no window.
  explicit RecordingWindows(bool hasWindow) : hasWindow_(hasWindow) {}
  bool Activate(tq::ProcessId pid) override {
    asked.push_back(pid);
    return hasWindow_;
  }
  std::vector<tq::ProcessId> asked;

 private:
  bool hasWindow_;
};

// Two entries are TQPay: 12, and 13 by full Windows path in upper case. Entries 11, 16 and 17 only
// look like TQMis.exe, so no TQMis is running at all.
std::vector<tq::ProcessEntry> SuiteRunning() {
  return {{10, "bash"},       {11, "XTQMis.exe"}, {12, "TQPay.exe"},     {13, "C:\\Suite\\TQPAY.EXE"},
          {14, "tqsale.exe"}, {15, "TQAcc.exe"},  {16, "TQMis.exe.bak"}, {17, "Mis.exe"}};
}

// Activation succeeds even when Activate answers false, because finding the process is what
// counts. "TQPay" matches both 12 and 13 but only 12 is asked: only the first match is brought up.
// "TQSALE" widens to "TQSALE.exe" and finds "tqsale.exe" (14).
TEST(ProgramControl, ActivateBringsTheFirstMatchAndCountsAWindowlessOneAsFound) {
  for (const bool hasWindow : {true, false}) {
    ListedProcesses table(SuiteRunning());
    RecordingWindows windows(hasWindow);
    EXPECT_TRUE(tq::ActivateProgram("TQPay", table, windows));
    EXPECT_TRUE(tq::ActivateProgram("TQSALE", table, windows));
    EXPECT_TRUE(tq::ActivateProgram("tqacc.exe", table, windows));
    EXPECT_THAT(windows.asked, ElementsAre(12, 14, 15)) << "hasWindow " << hasWindow;
  }
}

// "TQMis" widens to "TQMis.exe", and no entry's whole file name equals that, so no window is asked
// for.
TEST(ProgramControl, ActivateFindsNothingForANameThatOnlyEndsTheSame) {
  ListedProcesses table(SuiteRunning());
  RecordingWindows windows(true);
  EXPECT_FALSE(tq::ActivateProgram("TQMis", table, windows));
  EXPECT_FALSE(tq::ActivateProgram("TQMis.exe", table, windows));
  EXPECT_FALSE(tq::ActivateProgram("TQCfg", table, windows));
  EXPECT_THAT(windows.asked, IsEmpty());
}

// Unlike activation, killing ends every match in the list: both 12 and 13. The later calls for
// TQMis and TQCfg find nothing and add no pids.
TEST(ProgramControl, KillEndsEveryMatchAndNothingElse) {
  ListedProcesses table(SuiteRunning());
  tq::KillProgram("TQPay", table);
  EXPECT_THAT(table.ended, ElementsAre(12, 13));
  tq::KillProgram("TQMis", table);
  tq::KillProgram("TQCfg", table);
  EXPECT_THAT(table.ended, ElementsAre(12, 13)) << "XTQMis.exe, TQMis.exe.bak and Mis.exe are other programs";
  EXPECT_EQ(table.snapshots, 3) << "each call looks at the processes afresh";
}

// ---- the /proc table over a made-up tree ---------------------------------------------------

struct Named {
  tqtest::FakeProcess process;
  // The name the table must give this process.
  const char* expected;  // nullptr: not listed
};

TEST(ProcProcessTable, NamesProcessesAsAUserSeesThemAndListsOnlyTheUsersOwn) {
  const uid_t me = getuid();
  // Either 0 or 1000, picked so that it always differs from `me`, even when the test runs as root.
  const uid_t other = me == 0 ? 1000 : 0;
  const Named table[] = {
      // a native program
      {{101, me, "TQPay.exe", {"/opt/suite/TQPay.exe", "123"}, "/opt/suite/TQPay.exe"}, "TQPay.exe"},
      // replaced on disk while it runs
      {{102, me, "tqsale.exe", {"./tqsale.exe"}, "/opt/suite/tqsale.exe (deleted)"}, "tqsale.exe"},
      // a shell script: the kernel names the interpreter as the executable
      {{103, me, "TQAcc.exe", {"/bin/sh", "/opt/suite/TQAcc.exe", "5"}, "/usr/bin/dash"}, "TQAcc.exe"},
      // a Python script started through env
      {{104, me, "TQCfg.exe", {"python3", "./TQCfg.exe"}, "/usr/bin/python3.11"}, "TQCfg.exe"},
      // a Windows program under Wine
      {{105, me, "TQMis.exe", {"C:\\Suite\\TQMis.exe", "4242"}, "/usr/lib/wine/wine64-preloader"}, "TQMis.exe"},
      // under Wine, with a name longer than comm holds
      {{106, me, "TQConfiguration", {"C:\\Program Files\\Suite\\TQConfiguration.exe"}, "/usr/bin/wine64-preloader"},
       "TQConfiguration.exe"},
      // native, with a name longer than comm holds, and replaced on disk
      {{107, me, "TQLongProgramNa", {"TQLongProgramName.exe"}, "/opt/TQLongProgramName.exe (deleted)"},
       "TQLongProgramName.exe"},
      // started through a symbolic link: comm and argv[0] carry the link's name
      {{108, me, "TQPay.exe", {"/tmp/x/TQPay.exe"}, "/opt/stand-in"}, "TQPay.exe"},
      // a program given a suite name as an argument is still that program
      {{109, me, "vi", {"vi", "TQMis.exe"}, "/usr/bin/vim.basic"}, "vi"},
      {{110, me, "less", {"less", "C:\\Suite\\TQMis.exe"}, "/usr/bin/less"}, "less"},
      {{111, me, "sh", {"sh", "-c", "TQMis.exe"}, "/usr/bin/dash"}, "sh"},
      // a kernel thread (no executable, empty command line)
      {{112, me, "kworker/0:1", {}, ""}, "kworker/0:1"},
      // a program that renamed itself
      {{113, me, "worker", {"/usr/bin/pool", "-n"}, "/usr/bin/pool"}, "worker"},
      // not listed: another user's, this program itself, a zombie
      {{114, other, "TQPay.exe", {"/opt/suite/TQPay.exe"}, "/opt/suite/TQPay.exe"}, nullptr},
      {{getpid(), me, "TQPay.exe", {"/opt/suite/TQPay.exe"}, "/opt/suite/TQPay.exe"}, nullptr},
      {{115, me, "TQPay.exe", {}, "", 'Z'}, nullptr},
  };
  tqtest::FakeProcTree proc;
  for (const Named& n : table) proc.Add(n.process);

  // Each expected row is looked up by pid in the listing, so the order of the listing does not
  // matter here.
  const auto listed = tq::MakeProcProcessTable(proc.root())->Snapshot();
  for (const Named& n : table) {
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& e) { return e.pid == n.process.pid; });
    if (!n.expected) {
      EXPECT_EQ(it, listed.end()) << "pid " << n.process.pid << " must not be listed";
    } else if (it == listed.end()) {
      ADD_FAILURE() << "pid " << n.process.pid << " missing";
    } else {
      EXPECT_EQ(it->exeName, n.expected) << "pid " << n.process.pid;
      // The start mark carries the fake process's start time unchanged.
      EXPECT_EQ(it->startMark, n.process.startTime);
    }
  }
}

// The pids are added out of order, and each start time is pid*7 (for example 99 gives 693), so
// every entry shows whether its mark stayed paired with its own pid.
TEST(ProcProcessTable, ListsInAscendingProcessIdOrderAndCarriesTheStartMark) {
  tqtest::FakeProcTree proc;
  const uid_t me = getuid();
  for (pid_t pid : {1000, 99, 100, 9, 2})
    proc.Add({pid,
              me,
              "p" + std::to_string(pid),
              {"p" + std::to_string(pid)},
              "/bin/p" + std::to_string(pid),
              'S',
              static_cast<std::uint64_t>(pid) * 7});
  const auto listed = tq::MakeProcProcessTable(proc.root())->Snapshot();
  std::vector<pid_t> pids;
  for (const auto& e : listed) {
    pids.push_back(e.pid);
    EXPECT_EQ(e.startMark, static_cast<std::uint64_t>(e.pid) * 7);
  }
  EXPECT_THAT(pids, ElementsAre(2, 9, 99, 100, 1000));
}

// An unreadable root yields an empty snapshot, so activation reports nothing found. KillProgram
// only has to return without throwing.
TEST(ProcProcessTable, AMissingTreeListsNothingAndActivationFindsNothing) {
  auto table = tq::MakeProcProcessTable("/nonexistent/proc");
  EXPECT_THAT(table->Snapshot(), IsEmpty());
  RecordingWindows windows(true);
  EXPECT_FALSE(tq::ActivateProgram("TQPay", *table, windows));
  tq::KillProgram("TQPay", *table);
}

// This runs over the real /proc: the parent runs as the same user and must be listed, our own pid
// must not be, and the pids must come in ascending order.
TEST(ProcProcessTable, TheRealListHoldsOurParentButNeverUs) {
  const auto listed = tq::MakeProcProcessTable()->Snapshot();
  const auto has = [&](pid_t pid) {
    return std::any_of(listed.begin(), listed.end(), [&](const auto& e) { return e.pid == pid; });
  };
  EXPECT_FALSE(has(getpid()));
  EXPECT_TRUE(has(getppid())) << "the process that started the test runs as the same user";
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
}

}  // namespace
