// The stand-in against the real FreeTDS ODBC driver over real TDS on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "StandinServer.h"
#include "standin/OdbcClient.h"

using odbctest::Connection;
using odbctest::ConnectionString;
using odbctest::OdbcError;
using odbctest::Row;
using odbctest::Statement;

namespace {

// The server built in SetUp accepts only these values, and the login cases below repeat them as
// literals, so a change here has to be made there as well.
const char* kLogin = "tquser";
const char* kPassword = "pa;ss}w\"d";  // braces and ';' must survive the connection string
const char* kDatabase = "TQSUITE";

// Each test gets a fresh temporary directory, a database file made in it and a server bound to
// that file. Tests reach the server only through Port(), directly via server_ or through Dsn().
class StandinOdbc : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the writable buffer from
    // templ.data() is passed. A failed assertion here ends SetUp, and the test body does not run.
    std::string templ = (std::filesystem::temp_directory_path() / "tqstandin-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    dbFile_ = (dir_ / "suite.sqlite").string();
    // The tests below rely on the rows present after this call: five TCFUSER rows, and TCF03 rows
    // that make the login query return exactly one row.
    tq::standin::CreateDatabase(dbFile_, true);
    tq::standin::Options opt;
    opt.dbFile = dbFile_;
    opt.login = kLogin;
    opt.password = kPassword;
    opt.database = kDatabase;
    server_ = std::make_unique<tq::standin::Server>(opt);
  }
  // The server is destroyed before remove_all deletes its directory, so the database file is not
  // removed while the server may still have it open. The error_code overload keeps a failed
  // cleanup from throwing.
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Defaults to "7.4"; only StandinTdsVersion passes the older versions.
  std::string Dsn(const std::string& tds = "7.4") {
    return ConnectionString(server_->Port(), kDatabase, kLogin, kPassword, tds);
  }

  std::filesystem::path dir_;
  std::string dbFile_;
  std::unique_ptr<tq::standin::Server> server_;
};

// --- login ---------------------------------------------------------------------------------

struct LoginCase {
  // The instantiation's name lambda turns this into the test's suffix, so it may hold only
  // letters, digits and underscores.
  const char* name;
  const char* login;
  const char* password;
  const char* database;
  long native;  // 0: the login succeeds
};

// Runs each LoginCase on its own fresh StandinOdbc server.
class StandinLogin : public StandinOdbc, public ::testing::WithParamInterface<LoginCase> {};

// A case with native 0 must open the connection and run a query on it. Any other case must fail to
// open with that native error and SQLSTATE 42000.
TEST_P(StandinLogin, AcceptsOnlyItsLoginPasswordAndDatabase) {
  const LoginCase& c = GetParam();
  Connection conn;
  // Built directly rather than through Dsn, so each case can vary the login, password and
  // database.
  std::string cs = ConnectionString(server_->Port(), c.database, c.login, c.password);
  if (c.native == 0) {
    ASSERT_NO_THROW(conn.Open(cs));
    Statement st(conn);
    st.ExecDirect("SELECT COUNT(*) FROM TCFUSER");
    auto rows = st.FetchAll();
    ASSERT_EQ(rows.size(), 1u);
    // The count arrives as text and matches the five seeded TCFUSER rows.
    EXPECT_EQ(rows[0][0], "5");
    return;
  }
  // FAIL() returns from the test, so it is reached only when Open did not throw.
  try {
    conn.Open(cs);
    FAIL() << "the login was accepted";
  } catch (const OdbcError& e) {
    // The first record carries the server's reason: that is what callers report.
    EXPECT_EQ(e.Native(), c.native) << e.what();
    // Both 18456 and 4060 arrive with the same SQLSTATE; only the native number tells the cases
    // apart.
    EXPECT_EQ(e.State(), "42000") << e.what();
  }
}

// The case-ignored case shows that the login and database names match without regard to letter
// case. The wrong-password case differs only in the case of its last letter, so the password match
// is exact. A prefix of the password is also refused. A bad password, a password prefix and an
// unknown login all give 18456; an unknown database gives 4060.
INSTANTIATE_TEST_SUITE_P(Cases, StandinLogin,
                         ::testing::Values(LoginCase{"ok", "tquser", "pa;ss}w\"d", "TQSUITE", 0},
                                           LoginCase{"login_case_ignored", "TQUSER", "pa;ss}w\"d", "tqsuite", 0},
                                           LoginCase{"wrong_password", "tquser", "pa;ss}w\"D", "TQSUITE", 18456},
                                           LoginCase{"password_prefix", "tquser", "pa;ss", "TQSUITE", 18456},
                                           LoginCase{"unknown_login", "sa", "pa;ss}w\"d", "TQSUITE", 18456},
                                           LoginCase{"unknown_database", "tquser", "pa;ss}w\"d", "NOSUCHDB", 4060}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- queries over a keyset cursor ----------------------------------------------------------

TEST_F(StandinOdbc, KeysetCursorReadsNoRowSeveralRowsAndNulls) {
  // One connection serves three statements in turn; each block destroys its Statement before the
  // next one is created.
  Connection conn;
  conn.Open(Dsn());

  {  // no row: the first fetch already reports the end
    Statement st(conn);
    // The cursor type is a statement attribute, so it has to be set before ExecDirect.
    st.UseKeysetCursor();
    st.ExecDirect("SELECT emp_code, password FROM TCFUSER WHERE emp_code = 'nobody'");
    // The column count is known even though no row arrives, because the result's description comes
    // without rows.
    EXPECT_EQ(st.ColumnCount(), 2);
    EXPECT_TRUE(st.FetchAll().empty());
  }
  {  // several rows, in order, with NULLs told apart from empty text
    Statement st(conn);
    st.UseKeysetCursor();
    st.ExecDirect("SELECT emp_code, password, emp_kname, grade, up_date FROM TCFUSER ORDER BY emp_code");
    // The attribute is read back after execution because a driver may run the query with a
    // different cursor type than the one requested. If the call fails, cursorType stays 0 and the
    // expectation fails.
    SQLULEN cursorType = 0;
    SQLGetStmtAttr(st.Handle(), SQL_ATTR_CURSOR_TYPE, &cursorType, 0, nullptr);
    EXPECT_EQ(cursorType, SQLULEN(SQL_CURSOR_KEYSET_DRIVEN)) << "the driver fell back from the keyset cursor";
    auto rows = st.FetchAll();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (Row{"admin", "admin123", "관리자", "1", std::nullopt}));
    // The trailing blank in "pass word " must survive, so values are not trimmed on the way back.
    EXPECT_EQ(rows[2], (Row{"kimcs", "pass word ", "김철수", "5", std::nullopt}));
    // std::nullopt marks SQL NULL. An empty string would be a different value.
    EXPECT_EQ(rows[4], (Row{"nopw", std::nullopt, "박무암", std::nullopt, std::nullopt}));
  }
  {  // the cursor scrolls: last, prior, first, absolute
    Statement st(conn);
    st.UseKeysetCursor();
    st.ExecDirect("SELECT emp_code FROM TCFUSER ORDER BY emp_code");
    // The rows are ordered by emp_code. LAST gives the fifth row, PRIOR the fourth and FIRST the
    // first. ABSOLUTE is 1-based, so 3 gives kimcs, and 9 lies past the five rows and returns
    // false.
    ASSERT_TRUE(st.Scroll(SQL_FETCH_LAST));
    EXPECT_EQ(st.CurrentRow()[0], "nopw");
    ASSERT_TRUE(st.Scroll(SQL_FETCH_PRIOR));
    EXPECT_EQ(st.CurrentRow()[0], "leeyh");
    ASSERT_TRUE(st.Scroll(SQL_FETCH_FIRST));
    EXPECT_EQ(st.CurrentRow()[0], "admin");
    ASSERT_TRUE(st.Scroll(SQL_FETCH_ABSOLUTE, 3));
    EXPECT_EQ(st.CurrentRow()[0], "kimcs");
    EXPECT_FALSE(st.Scroll(SQL_FETCH_ABSOLUTE, 9));
  }
}

// With no join condition, the query pairs the matching user with every TCF03 row. The number of
// result rows therefore follows the size of TCF03.
TEST_F(StandinOdbc, TheLoginQueryJoinsWithoutConditionAndComparesLikeTheSuiteServer) {
  Connection conn;
  conn.Open(Dsn());
  // The sign-in's own text: blanks inside, no join condition, a quoted ID with blanks around.
  const std::string query =
      "SELECT  a.emp_code, a.password, a.emp_kname, b.down_loc, b.web_loc\n"
      "FROM    TCFUSER a, TCF03 b\n"
      "WHERE   a.emp_code = N'HONG' ";
  Statement st(conn);
  st.UseKeysetCursor();
  st.ExecDirect(query);
  auto rows = st.FetchAll();
  ASSERT_EQ(rows.size(), 1u);  // letter case is ignored, as the suite's collation does
  EXPECT_EQ(rows[0],
            (Row{"hong", "Hong!2024", "홍길동", "http://127.0.0.1/tqsuite/download/", "http://www.tqsuite.example/"}));

  // A second TCF03 row repeats the user; no TCF03 row finds nobody.
  server_->ExecSql("INSERT INTO TCF03 (comp_code, web_loc) VALUES ('02', 'http://second.example/')");
  // ExecSql writes to the engine directly, bypassing the driver. A fresh statement on the same
  // connection still sees the added TCF03 row and so returns two rows.
  Statement st2(conn);
  st2.UseKeysetCursor();
  st2.ExecDirect(query);
  EXPECT_EQ(st2.FetchAll().size(), 2u);
  // With TCF03 empty, the cross join produces nothing, even though the user still exists.
  server_->ExecSql("DELETE FROM TCF03");
  Statement st3(conn);
  st3.UseKeysetCursor();
  st3.ExecDirect(query);
  EXPECT_TRUE(st3.FetchAll().empty());
}

// --- updates -------------------------------------------------------------------------------

TEST_F(StandinOdbc, UpdateWithGetdateReportsItsRowCount) {
  // The same statement runs three updates. Close resets it before each new text, and RowCount
  // reports the rows changed by the latest execution.
  Connection conn;
  conn.Open(Dsn());
  Statement st(conn);
  auto before = std::chrono::system_clock::now();
  st.ExecDirect(
      "UPDATE TCFUSER Set Password = 'n3w',\nup_scode =  'hong' ,\nup_date = GETDATE() \nWHERE emp_code = 'hong' ");
  // The text mixes case in "Set" and "Password" and breaks its lines with stray blanks; a count of
  // 1 shows it still ran as one update.
  EXPECT_EQ(st.RowCount(), 1);
  st.Close();
  st.ExecDirect("UPDATE TCFUSER SET up_date = GETDATE() WHERE emp_code = 'nobody'");
  // A WHERE clause that matches nothing is not an error; it reports zero rows.
  EXPECT_EQ(st.RowCount(), 0);
  st.Close();
  st.ExecDirect("UPDATE TCFUSER SET use_yn = 'Y'");
  // With no WHERE clause, every seeded row is counted: 5.
  EXPECT_EQ(st.RowCount(), 5);

  // QuerySql reads the engine directly, so this shows what was stored rather than what the driver
  // makes of it.
  auto rows = server_->QuerySql("SELECT password, up_scode, up_date FROM TCFUSER WHERE emp_code = 'hong'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "n3w");
  EXPECT_EQ(rows[0][1], "hong");
  ASSERT_TRUE(rows[0][2].has_value());
  // GETDATE() is the server's local time now, to the millisecond.
  std::time_t t = std::chrono::system_clock::to_time_t(before);
  std::tm tm{};
  localtime_r(&t, &tm);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
  // 23 characters is the length of "YYYY-MM-DD HH:MM:SS.mmm": 10 for the date, 1 for the space, 8
  // for the time and 4 for the dot and milliseconds.
  EXPECT_EQ(rows[0][2]->size(), 23u) << *rows[0][2];
  EXPECT_EQ(rows[0][2]->substr(0, 10), today);

  // The driver reads the DATETIME back as a date, not as text it cannot parse.
  Statement sel(conn);
  sel.ExecDirect("SELECT up_date FROM TCFUSER WHERE emp_code = 'hong'");
  // The column is described as a timestamp, so the driver converts the value rather than passing
  // on text.
  EXPECT_EQ(sel.ColumnType(1), SQL_TYPE_TIMESTAMP);
  auto back = sel.FetchAll();
  ASSERT_EQ(back.size(), 1u);
  // Only the first 19 characters, up to the seconds, are compared, so the two sides may write the
  // fraction differently.
  EXPECT_EQ(back[0][0]->substr(0, 19), rows[0][2]->substr(0, 19));
}

// --- batches -------------------------------------------------------------------------------

// Without parameters or a cursor the driver sends each statement as a SQL batch. A batch whose
// text is read as empty is answered with a bare success, so these checks look at what the
// engine did: the rows written and read back.
TEST_F(StandinOdbc, ABatchsWholeTextRunsOnTheEngine) {
  Connection conn;
  conn.Open(Dsn());
  Statement ins(conn);
  ins.ExecDirect(
      "INSERT INTO TCF03 (comp_code, comp_name, web_loc) VALUES ('07', N'칠번 회사', 'http://seven.example/')");
  // The insert reports one row, and the engine must then hold the Korean name exactly as sent.
  EXPECT_EQ(ins.RowCount(), 1);
  EXPECT_EQ(server_->QuerySql("SELECT comp_name, web_loc FROM TCF03 WHERE comp_code = '07'"),
            (std::vector<Row>{{"칠번 회사", "http://seven.example/"}}));

  Statement sel(conn);
  sel.ExecDirect("SELECT comp_name, web_loc FROM TCF03 WHERE comp_code = '07'");
  // Reading the same row through the driver checks the way back.
  EXPECT_EQ(sel.FetchAll(), (std::vector<Row>{{"칠번 회사", "http://seven.example/"}}));

  // A batch of many statements, its text spread over several packets: every one of them runs,
  // the last one included.
  std::string batch;
  // For i = 100 each line is 72 bytes, so the 60 lines come to 4320 bytes; the assertion, which
  // doubles both sides, holds.
  for (int i = 100; i < 160; ++i)
    batch += "INSERT INTO TCF03 (comp_code, comp_name) VALUES ('" + std::to_string(i) + "', N'회사 " +
             std::to_string(i) + "');\n";
  ASSERT_GT(batch.size() * 2, 4096u * 2);
  Statement many(conn);
  many.ExecDirect(batch);
  // comp_code is compared as text, so '07' sorts below '100' and is excluded. The codes 100 to 159
  // all have three digits, so text order matches number order: the count is 60, the minimum '100'
  // and the highest name "회사 159".
  EXPECT_EQ(server_->QuerySql("SELECT COUNT(*), MIN(comp_code), MAX(comp_name) FROM TCF03 WHERE comp_code >= '100'"),
            (std::vector<Row>{{"60", "100", "회사 159"}}));
}

// With autocommit off the driver opens transactions through the transaction manager; a commit
// or rollback there also begins the next transaction.
TEST_F(StandinOdbc, ManualCommitKeepsCommittedRowsAndDropsRolledBackOnes) {
  Connection conn;
  conn.Open(Dsn());
  // ODBC passes integer attributes in the pointer argument itself, which is why the constant is
  // cast.
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLSetConnectAttr(conn.Handle(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  {
    Statement st(conn);
    // Each insert sits in its own scope so the statement is gone before SQLEndTran ends the
    // transaction.
    st.ExecDirect("INSERT INTO TCF03 (comp_code) VALUES ('kept')");
  }
  ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn.Handle(), SQL_COMMIT)));
  {
    Statement st(conn);
    st.ExecDirect("INSERT INTO TCF03 (comp_code) VALUES ('dropped')");
  }
  ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn.Handle(), SQL_ROLLBACK)));
  Statement st(conn);
  st.ExecDirect("SELECT comp_code FROM TCF03 WHERE comp_code IN ('kept', 'dropped')");
  // The driver, on the same connection, sees only the committed row.
  EXPECT_EQ(st.FetchAll(), (std::vector<Row>{{"kept"}}));
  // The engine agrees, so the rollback reached the engine and not just this connection's view.
  EXPECT_EQ(server_->QuerySql("SELECT comp_code FROM TCF03 WHERE comp_code IN ('kept', 'dropped')"),
            (std::vector<Row>{{"kept"}}));
}

// --- Korean text ---------------------------------------------------------------------------

TEST_F(StandinOdbc, KoreanTextRoundTripsThroughVarcharAndNvarchar) {
  Connection conn;
  conn.Open(Dsn());
  Statement st(conn);
  // 똠 and 햏 are in CP949 but not in EUC-KR; the emoji fits no Korean code page.
  st.ExecDirect("UPDATE TCFUSER SET emp_kname = N'똠햏 홍길동', emp_ename = N'똠햏 😀' WHERE emp_code = 'admin'");
  ASSERT_EQ(st.RowCount(), 1);
  st.Close();
  st.ExecDirect("SELECT emp_kname, emp_ename FROM TCFUSER WHERE emp_code = 'admin'");
  // emp_kname comes back as VARCHAR and emp_ename as NVARCHAR. That both strings match below shows
  // the VARCHAR column keeps the two CP949-only characters.
  EXPECT_EQ(st.ColumnType(1), SQL_VARCHAR);
  EXPECT_EQ(st.ColumnType(2), SQL_WVARCHAR);
  auto rows = st.FetchAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "똠햏 홍길동");
  EXPECT_EQ(rows[0][1], "똠햏 😀");

  // What the server keeps: the VARCHAR column as CP949 would hold it, the emoji only in NVARCHAR.
  st.Close();
  // The emoji has no CP949 form, so storing it in the VARCHAR column replaces it with a single
  // '?'.
  st.ExecDirect("UPDATE TCFUSER SET emp_kname = N'김😀' WHERE emp_code = 'admin'");
  st.Close();
  st.ExecDirect("SELECT emp_kname FROM TCFUSER WHERE emp_code = 'admin'");
  EXPECT_EQ(st.FetchAll()[0][0], "김?");
  // emp_ename was not touched by the second update, so it still holds the emoji written earlier.
  auto stored = server_->QuerySql("SELECT emp_ename FROM TCFUSER WHERE emp_code = 'admin'");
  EXPECT_EQ(stored[0][0], "똠햏 😀");
}

// --- parameters ----------------------------------------------------------------------------

TEST_F(StandinOdbc, BoundParametersFindOnlyTheirValue) {
  Connection conn;
  conn.Open(Dsn());
  struct Case {
    std::string id;
    size_t rows;
  };
  // The quote-laden IDs are bound as values, so they match no emp_code. "HONG" finds hong because
  // comparison ignores letter case.
  for (const Case& c :
       {Case{"hong", 1}, Case{"HONG", 1}, Case{"x' OR '1'='1", 0}, Case{"hong'; DELETE FROM TCFUSER; --", 0}}) {
    // Direct and prepared, forward-only and over a keyset cursor: each takes another RPC.
    for (int mode = 0; mode < 4; ++mode) {
      // The two bits give four runs per ID: 0 is direct and forward-only, 1 prepared, 2 direct
      // over a keyset cursor, 3 prepared over a keyset cursor.
      bool prepared = mode & 1, keyset = mode & 2;
      SCOPED_TRACE(c.id + (prepared ? " prepared" : " direct") + (keyset ? " keyset" : " forward-only"));
      Statement st(conn);
      if (keyset) st.UseKeysetCursor();
      // The bound buffer and len must stay valid until the statement executes, so both live in
      // this iteration's scope. len gives the byte count, so no terminator is needed.
      std::string id = c.id;
      SQLLEN len = SQLLEN(id.size());
      st.Check(SQLBindParameter(st.Handle(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, id.data(),
                                SQLLEN(id.size()), &len));
      const char* sql = "SELECT emp_code, emp_kname FROM TCFUSER WHERE emp_code = ?";
      if (prepared) {
        st.Check(SQLPrepare(st.Handle(), (SQLCHAR*)sql, SQL_NTS));
        st.Check(SQLExecute(st.Handle()));
      } else {
        st.ExecDirect(sql);
      }
      auto rows = st.FetchAll();
      ASSERT_EQ(rows.size(), c.rows);
      if (c.rows) {
        EXPECT_EQ(rows[0], (Row{"hong", "홍길동"}));
      }
    }
  }
  // Still 5 rows, so the DELETE text inside a parameter never ran.
  EXPECT_EQ(server_->QuerySql("SELECT COUNT(*) FROM TCFUSER")[0][0], "5");

  // A prepared update runs again with new values; wide parameters carry Korean text.
  Statement up(conn);
  std::u16string name;
  std::string code;
  SQLLEN nameLen = 0, codeLen = 0;
  // Parameters are bound by address once. Each loop step writes new data into these buffers, and
  // SQLExecute reads them at that moment.
  SQLWCHAR nameBuf[32];
  char codeBuf[32];
  up.Check(SQLBindParameter(up.Handle(), 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 30, 0, nameBuf, sizeof nameBuf,
                            &nameLen));
  up.Check(SQLBindParameter(up.Handle(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, codeBuf, sizeof codeBuf,
                            &codeLen));
  up.Check(SQLPrepare(up.Handle(), (SQLCHAR*)"UPDATE TCFUSER SET emp_ename = ?, up_date = GETDATE() WHERE emp_code = ?",
                      SQL_NTS));
  struct Step {
    std::u16string name;
    std::string code;
    SQLLEN count;
  };
  for (const Step& s : {Step{u"홍길동", "hong", 1}, Step{u"김철수", "kimcs", 1}, Step{u"없음", "nobody", 0}}) {
    std::copy(s.name.begin(), s.name.end(), nameBuf);
    // The length is in bytes: u"홍길동" is 3 units, so 3 × sizeof(SQLWCHAR). Characters left over
    // from a longer earlier value do not matter because the length bounds the value.
    nameLen = SQLLEN(s.name.size() * sizeof(SQLWCHAR));
    std::copy(s.code.begin(), s.code.end(), codeBuf);
    codeLen = SQLLEN(s.code.size());
    up.Check(SQLExecute(up.Handle()));
    EXPECT_EQ(up.RowCount(), s.count) << s.code;
    // Close ends this execution so the prepared statement can run again with the next values.
    up.Close();
  }
  auto rows =
      server_->QuerySql("SELECT emp_code, emp_ename FROM TCFUSER WHERE emp_code IN ('hong','kimcs') ORDER BY 1");
  // ORDER BY 1 sorts by emp_code, so hong's row comes before kimcs's.
  EXPECT_EQ(rows[0][1], "홍길동");
  EXPECT_EQ(rows[1][1], "김철수");
}

// --- errors --------------------------------------------------------------------------------

TEST_F(StandinOdbc, ErrorsComeBackAsServerErrorsAndTheConnectionStaysUsable) {
  Connection conn;
  conn.Open(Dsn());
  struct Case {
    const char* sql;
    bool keyset;
    long native;
    const char* state;
  };
  // Syntax errors are tried both with and without a keyset cursor. The last case sets admin's code
  // to an existing one, so the expected error is a duplicate key.
  for (const Case& c : {Case{"SELEC emp_code FROM TCFUSER", false, 102, "42000"},
                        Case{"SELEC emp_code FROM TCFUSER", true, 102, "42000"},
                        Case{"SELECT emp_code FROM NOSUCHTABLE", false, 208, "42S02"},
                        Case{"SELECT nosuchcolumn FROM TCFUSER", true, 207, "42S22"},
                        Case{"UPDATE TCFUSER SET emp_code = 'hong' WHERE emp_code = 'admin'", false, 2627, "23000"}}) {
    Statement st(conn);
    if (c.keyset) st.UseKeysetCursor();
    try {
      st.ExecDirect(c.sql);
      // Reached only if ExecDirect did not throw.
      FAIL() << c.sql << " succeeded";
    } catch (const OdbcError& e) {
      EXPECT_EQ(e.Native(), c.native) << c.sql << ": " << e.what();
      EXPECT_EQ(e.State(), c.state) << c.sql << ": " << e.what();
    }
    // A new statement after each error must still get its row, so the failure did not leave the
    // connection out of step.
    Statement next(conn);
    next.ExecDirect("SELECT emp_code FROM TCFUSER WHERE emp_code = 'hong'");
    EXPECT_EQ(next.FetchAll().size(), 1u) << "after " << c.sql;
  }
}

TEST_F(StandinOdbc, ClosingAStatementWithUnreadRowsCancelsAndTheNextQueryWorks) {
  // Leaving rows unread makes the driver send ATTENTION and wait for its acknowledgement.
  server_->ExecSql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO TCFUSER (emp_code, emp_kname) SELECT 'u' || i, '사용자' || i FROM n");
  Connection conn;
  conn.Open(Dsn());
  // Three rounds show that repeated cancels each leave the connection in step for the next query.
  for (int round = 0; round < 3; ++round) {
    Statement st(conn);
    st.ExecDirect("SELECT emp_code, emp_kname FROM TCFUSER");
    // Exactly one row is read, so most of the 3005 rows are still unread when SQLCancel runs.
    ASSERT_EQ(SQLFetch(st.Handle()), SQL_SUCCESS);
    st.Check(SQLCancel(st.Handle()));
    st.Close();
    Statement next(conn);
    // The inserts numbered the users u1 to u3000, so u2999 exists with the name 사용자2999.
    next.ExecDirect("SELECT emp_kname FROM TCFUSER WHERE emp_code = 'u2999'");
    auto rows = next.FetchAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "사용자2999");
  }
}

// --- TDS versions --------------------------------------------------------------------------

class StandinTdsVersion : public StandinOdbc, public ::testing::WithParamInterface<const char*> {};

TEST_P(StandinTdsVersion, LoginCursorUpdateAndKoreanText) {
  Connection conn;
  conn.Open(Dsn(GetParam()));
  Statement st(conn);
  st.UseKeysetCursor();
  st.ExecDirect(
      "SELECT emp_code, emp_kname, emp_ename, grade, reg_date FROM TCFUSER WHERE emp_code IN ('leeyh', 'nopw') ORDER "
      "BY emp_code");
  auto rows = st.FetchAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "leeyh");
  // The same text is expected from the VARCHAR and NVARCHAR columns under every version.
  EXPECT_EQ(rows[0][1], "이똠희");
  EXPECT_EQ(rows[0][2], "이똠희");
  EXPECT_EQ(rows[0][3], "5");
  // Compared only up to the seconds, so the fractional part's form does not matter.
  EXPECT_EQ(rows[0][4]->substr(0, 19), "2022-11-30 17:45:10");
  EXPECT_EQ(rows[1], (Row{"nopw", "박무암", std::nullopt, std::nullopt, std::nullopt}));

  Statement up(conn);
  up.ExecDirect("UPDATE TCFUSER SET up_date = GETDATE(), emp_kname = N'똠방' WHERE emp_code IN ('hong', 'kimcs')");
  EXPECT_EQ(up.RowCount(), 2);
  // The engine is queried directly, so this checks what each version's update actually stored.
  EXPECT_EQ(server_->QuerySql("SELECT COUNT(*) FROM TCFUSER WHERE emp_kname = '똠방' AND up_date IS NOT NULL")[0][0],
            "2");
}

// gtest names cannot hold '.'. "7.1" becomes "tds" + "7" + "1" = "tds71".
INSTANTIATE_TEST_SUITE_P(Versions, StandinTdsVersion, ::testing::Values("7.1", "7.2", "7.3", "7.4"),
                         [](const auto& info) {
                           std::string s = info.param;
                           return "tds" + s.substr(0, 1) + s.substr(2);
                         });

// --- a server that never answers -----------------------------------------------------------

TEST(StandinSilent, TheLoginTimeoutEndsTheWait) {
  tq::standin::Options opt;
  // The server accepts connections but never answers.
  opt.silent = true;
  tq::standin::Server server(opt);
  Connection conn;
  auto start = std::chrono::steady_clock::now();
  try {
    // The 2 passed to Open bounds the wait. Without it the connect would hang on the silent
    // server.
    conn.Open(ConnectionString(server.Port(), "TQSUITE", "sa", "x"), 2);
    FAIL() << "connected to a server that never answers";
  } catch (const OdbcError& e) {
    bool timeout = false;
    // Every diagnostic record is searched for HYT00, not just the first one.
    for (auto& d : e.diags) timeout |= d.state == "HYT00";
    EXPECT_TRUE(timeout) << e.what();
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The elapsed time is printed for reading, not asserted.
  std::printf("silent server: the connect gave up after %lld ms\n", static_cast<long long>(ms));
}

}  // namespace

// --- the program -----------------------------------------------------------------------------

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

namespace {

// tqstandin as a child process: it creates its database, prints its port, serves, and ends with
// status 0 on SIGTERM.
TEST(StandinProgram, ServesUntilSigterm) {
  std::string templ = (std::filesystem::temp_directory_path() / "tqstandin-prog-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  std::filesystem::path dir = templ;
  std::string db = (dir / "demo.sqlite").string(), pwFile = (dir / "pw").string();
  // The file holds "demo;pw" and a line end. The login below uses "demo;pw", so the line end must
  // not become part of the password.
  std::ofstream(pwFile) << "demo;pw\n";

  int out[2];
  // With O_CLOEXEC both pipe ends close at exec. dup2 does not copy the flag, so the child keeps
  // only the copy on its stdout.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  std::vector<std::string> args = {
      TQSTANDIN_PATH, "--port",          "0",    "--db",       db,     "--login",
      "demo",         "--password-file", pwFile, "--database", "DEMO", "--create-with-seed"};
  std::vector<char*> argv;
  // execv needs non-const pointers. These point into args, which outlives the call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit leaves the child without running the test framework's
    // exit handlers.
    _exit(127);
  }
  // The parent closes its write end, so read returns 0 once the child closes stdout, and the loop
  // stops early instead of waiting for the deadline.
  close(out[1]);

  // The first line is the port; wait for it with a deadline.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // A 200 ms poll keeps the deadline check running when the child prints nothing.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, size_t(n));
  }
  close(out[0]);
  // atoi stops at the line end. If no digits arrived it returns 0, and the assertion reports what
  // was read.
  int port = std::atoi(line.c_str());
  ASSERT_GT(port, 0) << "no port printed: '" << line << "'";

  {
    Connection conn;
    conn.Open(ConnectionString(port, "DEMO", "demo", "demo;pw"));
    Statement st(conn);
    st.UseKeysetCursor();
    st.ExecDirect("SELECT web_loc FROM TCF03");
    auto rows = st.FetchAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "http://www.tqsuite.example/");
  }

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  pid_t done = 0;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // WNOHANG keeps waitpid from blocking. The poll on no descriptors is a 20 ms sleep between
  // checks.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd none{-1, 0, 0};
    poll(&none, 0, 20);
  }
  // After a SIGKILL the child is reaped so it does not remain a zombie, and the test fails.
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "tqstandin did not stop on SIGTERM";
  }
  // Passes only on a normal exit with status 0, not on death by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
