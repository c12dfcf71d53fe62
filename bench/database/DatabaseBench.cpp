// What the system's way to the database costs beside the driver alone: one OpenDatabase (which
// reads the connection file five times, closes and opens) plus a one-row SELECT through the
// keyset recordset, against a bare ODBC connect and the same query through the same driver.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <map>

#include "database/Database.h"
#include "database/RunState.h"
#include "support/RecordingMessageBoxes.h"
#include "support/StandinFixture.h"

namespace {

constexpr const char* kQuery = "SELECT emp_code, emp_kname FROM TCFUSER WHERE emp_code = 'hong'";
tqtest::StandinFixture* fixture = nullptr;

void BM_OpenDatabaseAndSelect(benchmark::State& state) {
  tq::RunState run;
  RecordingMessageBoxes boxes;
  for (auto _ : state) {
    if (!tq::OpenDatabase(run, boxes)) {
      state.SkipWithError("OpenDatabase failed");
      break;
    }
    run.DbRecordset = std::make_unique<tq::db::Recordset>();
    run.DbRecordset->Open(kQuery, run.Connection(), tq::db::kCursorKeyset, tq::db::kLockReadOnly);
    auto name = run.DbRecordset->Fields("emp_kname");
    benchmark::DoNotOptimize(name);
    run.DbRecordset.reset();
  }
}

// The floor: the driver's own connect, the same statement attributes and query, one fetch.
void BareOdbc(benchmark::State& state, bool keyset) {
  const std::string odbc = tq::TranslateToOdbc(tq::BuildConnectionString(
      fixture->ServerName(), fixture->config().database, fixture->config().login, fixture->config().password));
  SQLHENV env;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  for (auto _ : state) {
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    SQLRETURN rc =
        SQLDriverConnect(dbc, nullptr, (SQLCHAR*)odbc.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      state.SkipWithError("connect failed");
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      break;
    }
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    if (keyset) {
      SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
      SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
    }
    SQLExecDirect(stmt, (SQLCHAR*)kQuery, SQL_NTS);
    char buf[256];
    SQLLEN ind = 0;
    if (SQL_SUCCEEDED(SQLFetch(stmt))) SQLGetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &ind);
    benchmark::DoNotOptimize(buf);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}
void BM_BareOdbcKeyset(benchmark::State& state) { BareOdbc(state, true); }
void BM_BareOdbcForwardOnly(benchmark::State& state) { BareOdbc(state, false); }

BENCHMARK(BM_OpenDatabaseAndSelect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareOdbcKeyset)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareOdbcForwardOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

class Collecting : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> perIteration;  // real time per iteration, in the run's unit
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) perIteration[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tqtest::StandinFixture standin;
  fixture = &standin;
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.perIteration;
  const double ours = t["BM_OpenDatabaseAndSelect/real_time"];
  for (const char* floor : {"BM_BareOdbcKeyset/real_time", "BM_BareOdbcForwardOnly/real_time"}) {
    if (ours > 0 && t[floor] > 0)
      std::printf("OpenDatabase + recordset SELECT: %.3f ms; %s: %.3f ms; ratio %.2f\n", ours, floor, t[floor],
                  ours / t[floor]);
  }
  benchmark::Shutdown();
  return 0;
}
