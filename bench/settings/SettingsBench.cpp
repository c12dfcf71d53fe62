// ReadSetting, ReadConnectionField and WriteSetting, each beside its floor, in one run over a
// temporary machine root. Prints the figures and the ratio of each operation to its floor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/KeyStore.h"
#include "platform/MachineRoot.h"
#include "settings/ConnectionFile.h"
#include "settings/Settings.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace tq;

void BM_ReadSetting(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadSetting(REG_HTTPLOC));
}

// The floor of a read: open the store, one prepared SELECT of the same value, close.
void BM_RawSqliteSelect(benchmark::State& state) {
  const std::string file = KeyStoreFile();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM vals WHERE key_fold = ?1 AND name_fold = ?2", -1, &st, nullptr);
    sqlite3_bind_blob(st, 1, "SOFTWARE\\TQCONF", 15, SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, "REG_HTTPLOC", 11, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("value not found");
    std::string value(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    benchmark::DoNotOptimize(value);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}

void BM_ReadConnectionField(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadConnectionField(LoginPassword));
}

// The floor of a field read: open and read the same file whole.
void BM_RawFileRead(benchmark::State& state) {
  const std::string path = ConnectionFilePath();
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(bytes);
  }
}

// What a field read spends outside the file: the REG_CONNKEY lookup, one store open and query.
void BM_ConnectionKeyText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ConnectionKeyText());
}

void BM_WriteSetting(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) WriteSetting(REG_USERID, "user" + std::to_string(++i % 100));
}

BENCHMARK(BM_ReadSetting);
BENCHMARK(BM_RawSqliteSelect);
BENCHMARK(BM_ReadConnectionField);
BENCHMARK(BM_RawFileRead);
BENCHMARK(BM_ConnectionKeyText);
BENCHMARK(BM_WriteSetting);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) {
        nanos[r.benchmark_name()] = r.GetAdjustedRealTime();
        cpuNanos[r.benchmark_name()] = r.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanos;
  std::map<std::string, double> cpuNanos;
};

}  // namespace

int main(int argc, char** argv) {
  TempMachineRoot root;
  WriteSetting(REG_HTTPLOC, "http://updates.example.test/tqsuite/");
  {
    std::string record = "1" + std::string("dbserver").append(22, ' ') + std::string("golf_admin").append(20, ' ') +
                         std::string("secret").append(24, ' ') + std::string("GOLFDB").append(24, ' ');
    std::ofstream(ConnectionFilePath(), std::ios::binary) << ScrambleText(record) << "\r\n";
  }
  std::printf("machine root %s (key store %s)\n", root.root().c_str(), KeyStoreFile().c_str());

  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto ratio = [&](const char* op, const char* floor) {
    if (!reporter.nanos.count(op) || !reporter.nanos.count(floor)) return;
    std::printf("%-24s %9.1f us (cpu %7.1f)   %-20s %9.1f us (cpu %7.1f)   ratio %.2f (cpu %.2f)\n", op,
                reporter.nanos[op] / 1000.0, reporter.cpuNanos[op] / 1000.0, floor, reporter.nanos[floor] / 1000.0,
                reporter.cpuNanos[floor] / 1000.0, reporter.nanos[op] / reporter.nanos[floor],
                reporter.cpuNanos[op] / reporter.cpuNanos[floor]);
  };
  std::printf("\n");
  ratio("BM_ReadSetting", "BM_RawSqliteSelect");
  ratio("BM_ReadConnectionField", "BM_RawFileRead");
  ratio("BM_ConnectionKeyText", "BM_RawSqliteSelect");
  if (reporter.nanos.count("BM_WriteSetting"))
    std::printf("%-24s %9.1f us (cpu %7.1f)   one transaction, synchronous commit (fsync-bound)\n", "BM_WriteSetting",
                reporter.nanos["BM_WriteSetting"] / 1000.0, reporter.cpuNanos["BM_WriteSetting"] / 1000.0);
  return 0;
}
