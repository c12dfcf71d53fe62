// What the system's way to the database costs beside the driver alone: one OpenDatabase (which
// reads the connection file, closes and opens) plus a one-row SELECT through the keyset
// recordset, against a bare ODBC connect and the same query through the same driver, against the
// stand-in. Interleaved: each pair times a few sign-ins of each kind back to back, in alternating
// order, so a load that comes and goes on the machine falls on both.
//   bench_database [pairs] [sign-ins per side of a pair]     (default 15 and 10)
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "database/Database.h"
#include "database/RunState.h"
#include "support/BenchStats.h"
#include "support/RecordingMessageBoxes.h"
#include "support/StandinFixture.h"

namespace {

constexpr const char* kQuery = "SELECT emp_code, emp_kname FROM TCFUSER WHERE emp_code = 'hong'";

bool OurSignIn() {
  tq::RunState run;
  RecordingMessageBoxes boxes;
  if (!tq::OpenDatabase(run, boxes)) return false;
  run.DbRecordset = std::make_unique<tq::db::Recordset>();
  run.DbRecordset->Open(kQuery, run.Connection(), tq::db::kCursorKeyset, tq::db::kLockReadOnly);
  return run.DbRecordset->Fields("emp_kname").has_value();
}

// The floor: the driver's own connect, the same statement attributes and query, one fetch.
bool BareSignIn(SQLHENV env, const std::string& odbc, bool keyset) {
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
  SQLRETURN rc =
      SQLDriverConnect(dbc, nullptr, (SQLCHAR*)odbc.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return false;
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
  const bool got =
      SQL_SUCCEEDED(SQLFetch(stmt)) && SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &ind));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return got;
}

// Milliseconds per sign-in over `n` of them; -1 when one failed.
double Time(int n, const std::function<bool()>& signIn) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i)
    if (!signIn()) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
  const int each = argc > 2 ? std::atoi(argv[2]) : 10;
  tqtest::StandinFixture standin;
  const std::string odbc = tq::TranslateToOdbc(tq::BuildConnectionString(
      standin.ServerName(), standin.config().database, standin.config().login, standin.config().password));
  SQLHENV env;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  auto ours = [] { return OurSignIn(); };
  auto keyset = [&] { return BareSignIn(env, odbc, true); };
  auto forwardOnly = [&] { return BareSignIn(env, odbc, false); };
  Time(each, ours);  // the driver loaded and the stand-in warm for both
  Time(each, keyset);

  bench::Pairs againstKeyset, againstForwardOnly;
  for (int i = 0; i < pairs; ++i) {
    double a, b, c;
    if (i % 2 == 0) {
      a = Time(each, ours);
      b = Time(each, keyset);
      c = Time(each, forwardOnly);
    } else {
      c = Time(each, forwardOnly);
      b = Time(each, keyset);
      a = Time(each, ours);
    }
    againstKeyset.Add(a, b);
    againstForwardOnly.Add(a, c);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (againstKeyset.ours.empty()) {
    std::fprintf(stderr, "the sign-ins failed\n");
    return 1;
  }
  bench::PrintPairs("sign-in (OpenDatabase + keyset SELECT) vs bare ODBC keyset", againstKeyset, "ms");
  bench::PrintPairs("sign-in (OpenDatabase + keyset SELECT) vs bare ODBC forward-only", againstForwardOnly, "ms");
  return 0;
}
