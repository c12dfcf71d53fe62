// Finding and ending real processes that run under the suite's program names, through the real
// process table (/proc on Linux, a Toolhelp snapshot on Windows). These see every process of the
// user, so they run one at a time with the other tests that start suite-named programs.
//
// The polite request is SIGTERM on Linux and WM_CLOSE to the program's windows on Windows (where
// the stand-ins that answer it have a window); the forced end SIGKILL or TerminateProcess.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/ProcessTable.h"
#include "shell/ProgramControl.h"
#include "shellcore/StandIns.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordingWindows : public tq::WindowActivator {
 public:
  bool Activate(tq::ProcessId pid) override {
    asked.push_back(pid);
    return false;
  }
  std::vector<tq::ProcessId> asked;
};

class SuiteProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    pay1 = s.Start(s.Copy("one", "TQPay.exe"), {"--report-term"});
    pay2 = s.Start(s.Link("two", "TQPay.exe"), {"--report-term"});
    sale = s.Start(s.Copy("one", "tqsale.exe"), {"--report-term"});
    xmis = s.Start(s.Copy("one", "XTQMis.exe"), {"--report-term"});
    acc = s.Start(s.Script("one", "TQAcc.exe"));
    cfg = s.Start(s.Copy("one", "TQCfg.exe"), {"--ignore-term"});
  }

  // The processes we started that the table lists, by pid, with their names.
  std::map<tq::ProcessId, std::string> OursListed() {
    std::map<tq::ProcessId, std::string> out;
    for (const auto& e : table->Snapshot())
      for (const auto* mine : {&pay1, &pay2, &sale, &xmis, &acc, &cfg})
        if (e.pid == mine->pid) out[e.pid] = e.exeName;
    return out;
  }

  tqtest::StandIns s;
  // A shorter grace than the program's, so the forced end does not slow the tests down.
  std::unique_ptr<tq::ProcessTable> table = tq::MakeProcessTable(800ms);
  tqtest::StandIn pay1, pay2, sale, xmis, acc, cfg;
};

TEST_F(SuiteProcesses, TheTableNamesEachByItsFileName) {
  const std::map<tq::ProcessId, std::string> expected{{pay1.pid, "TQPay.exe"},  {pay2.pid, "TQPay.exe"},
                                                      {sale.pid, "tqsale.exe"}, {xmis.pid, "XTQMis.exe"},
                                                      {acc.pid, "TQAcc.exe"},   {cfg.pid, "TQCfg.exe"}};
  EXPECT_EQ(OursListed(), expected);
}

TEST_F(SuiteProcesses, ActivateFindsTheFirstCopyByTheWholeName) {
  RecordingWindows windows;
  EXPECT_TRUE(tq::ActivateProgram("TQPay", *table, windows));
  EXPECT_TRUE(tq::ActivateProgram("TQSALE", *table, windows));
  EXPECT_TRUE(tq::ActivateProgram("TQAcc.exe", *table, windows)) << "a script found without a window";
  EXPECT_FALSE(tq::ActivateProgram("TQMis", *table, windows)) << "XTQMis.exe is another program";
  EXPECT_THAT(windows.asked, ElementsAre(std::min(pay1.pid, pay2.pid), sale.pid, acc.pid));
}

TEST_F(SuiteProcesses, KillEndsEveryCopyPolitelyFirstAndSparesOtherPrograms) {
  tq::KillProgram("TQPay", *table);
  EXPECT_TRUE(tqtest::WaitForExit(pay1, 5s));
  EXPECT_TRUE(tqtest::WaitForExit(pay2, 5s));
  EXPECT_EQ(tqtest::ReadReport(pay1, 5s), "TERM") << "asked politely first";
  EXPECT_EQ(tqtest::ReadReport(pay2, 5s), "TERM");

  tq::KillProgram("TQMis", *table);
  tq::KillProgram("TQMis.exe", *table);
  EXPECT_FALSE(tqtest::HasEnded(xmis)) << "KillProgram(\"TQMis\") must never end XTQMis.exe";

  tq::KillProgram("TQSALE", *table);
  tq::KillProgram("tqacc", *table);
  EXPECT_TRUE(tqtest::WaitForExit(sale, 5s));
  EXPECT_TRUE(tqtest::WaitForExit(acc, 5s));
  EXPECT_FALSE(tqtest::HasEnded(cfg));
  EXPECT_FALSE(tqtest::HasEnded(xmis));
}

TEST_F(SuiteProcesses, OneThatIgnoresThePoliteRequestIsForcedWithinTheGrace) {
  tq::KillProgram("TQCfg", *table);
  // KillProgram waits (within the grace) for the forced end to take effect.
  EXPECT_TRUE(tqtest::HasEnded(cfg)) << "still running when KillProgram returned";
  EXPECT_FALSE(tqtest::HasEnded(pay1));
}

TEST_F(SuiteProcesses, AReusedProcessIdIsNeverHit) {
  // An entry whose start mark is not the running process's stands for a process that ended and
  // whose id was given to another: Terminate must leave the new one alone.
  std::vector<tq::ProcessEntry> stale;
  tq::ProcessEntry right;
  for (const auto& e : table->Snapshot()) {
    if (e.pid == sale.pid) {
      right = e;
      tq::ProcessEntry reused = e;
      reused.startMark += 1;
      stale.push_back(reused);
    }
  }
  ASSERT_EQ(stale.size(), 1u);
  table->Terminate(stale);
  EXPECT_FALSE(tqtest::WaitForExit(sale, 300ms));

  table->Terminate({right});
  EXPECT_TRUE(tqtest::WaitForExit(sale, 5s));
}

TEST_F(SuiteProcesses, EndedProcessesLeaveTheList) {
  tq::KillProgram("TQPay", *table);
  tq::KillProgram("TQAcc", *table);
  ASSERT_TRUE(tqtest::WaitForExit(pay1, 5s));
  ASSERT_TRUE(tqtest::WaitForExit(pay2, 5s));
  ASSERT_TRUE(tqtest::WaitForExit(acc, 5s));
  // Collected by the launcher's waiter, or at least never listed as a running program again.
  const auto listed = OursListed();
  EXPECT_EQ(listed.count(pay1.pid) + listed.count(pay2.pid) + listed.count(acc.pid), 0u);
  RecordingWindows windows;
  EXPECT_FALSE(tq::ActivateProgram("TQPay", *table, windows));
  EXPECT_THAT(windows.asked, IsEmpty());
}

}  // namespace
