// How long ActivateProgram's and KillProgram's scan of the process list takes: over this
// machine's /proc, and over a made-up /proc of 2,000 processes. Only the scan: the window
// activation is a stand-in that does nothing, and KillProgram is asked for a name that matches
// nothing, so no process is touched.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "platform/linux/ProcProcessTable.h"
#include "shell/ProgramControl.h"
#include "shellcore/FakeProc.h"

namespace {

class NoWindows : public tq::WindowActivator {
 public:
  bool Activate(tq::ProcessId) override { return false; }
};

// 2,000 processes of this user, as a busy desktop might show them: mostly native programs, some
// scripts and programs under Wine, a few other users' processes between them.
const tqtest::FakeProcTree& BigTree() {
  static const tqtest::FakeProcTree* tree = [] {
    auto* t = new tqtest::FakeProcTree;
    const uid_t me = getuid();
    for (int i = 0; i < 2000; ++i) {
      const pid_t pid = 1000 + i * 3;
      const std::string n = std::to_string(i);
      if (i % 10 == 0)
        t->Add({pid, me, "script" + n, {"/bin/sh", "/home/u/bin/script" + n, "--flag"}, "/usr/bin/dash"});
      else if (i % 10 == 1)
        t->Add({pid, me, "Prog" + n + ".exe", {"C:\\Program Files\\Prog" + n + ".exe"}, "/usr/bin/wine64-preloader"});
      else if (i % 50 == 2)
        t->Add({pid, me + 1, "other" + n, {"/usr/bin/other" + n}, ""});
      else
        t->Add({pid, me, "program" + n, {"/usr/bin/program" + n, "-x", "--long-option=value"}, "/usr/bin/program" + n});
    }
    return t;
  }();
  return *tree;
}

void ActivateScan(benchmark::State& state, const std::string& root) {
  auto table = tq::MakeProcProcessTable(root);
  NoWindows windows;
  state.counters["processes"] = static_cast<double>(table->Snapshot().size());
  for (auto _ : state) benchmark::DoNotOptimize(tq::ActivateProgram("TQNoSuchProgram", *table, windows));
}

void KillScan(benchmark::State& state, const std::string& root) {
  auto table = tq::MakeProcProcessTable(root);
  state.counters["processes"] = static_cast<double>(table->Snapshot().size());
  for (auto _ : state) tq::KillProgram("TQNoSuchProgram", *table);
}

void BM_ActivateProgram_ThisMachine(benchmark::State& s) { ActivateScan(s, "/proc"); }
void BM_KillProgram_ThisMachine(benchmark::State& s) { KillScan(s, "/proc"); }
void BM_ActivateProgram_Made2000(benchmark::State& s) { ActivateScan(s, BigTree().root()); }
void BM_KillProgram_Made2000(benchmark::State& s) { KillScan(s, BigTree().root()); }

BENCHMARK(BM_ActivateProgram_ThisMachine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KillProgram_ThisMachine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActivateProgram_Made2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KillProgram_Made2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &BigTree();  // removes the made-up tree
  return 0;
}
