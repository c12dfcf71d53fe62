// The shared connection and the recordset against the stand-in over real TDS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "database/Database.h"
#include "database/RunState.h"
#include "support/RecordingMessageBoxes.h"
#include "support/StandinFixture.h"

namespace {

using tq::db::DbError;
using tq::db::Recordset;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

class DatabaseTest : public ::testing::Test {
 protected:
  tqtest::StandinFixture db;
  tq::RunState run;
  RecordingMessageBoxes boxes;

  void Open() {
    ASSERT_TRUE(tq::OpenDatabase(run, boxes));
    ASSERT_TRUE(boxes.boxes.empty());
  }
  // The first column of every row, in order.
  std::vector<std::string> Column(const std::string& sql, const char* name) {
    Recordset rs;
    rs.Open(sql, run.Connection());
    std::vector<std::string> out;
    while (!rs.Eof()) {
      out.push_back(rs.Fields(name).value_or("<NULL>"));
      rs.MoveNext();
    }
    return out;
  }
  Rows Snapshot() {
    Rows all = db.server().QuerySql("SELECT * FROM TCFUSER ORDER BY emp_code");
    Rows more = db.server().QuerySql("SELECT * FROM TCF03 ORDER BY comp_code");
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
};

TEST_F(DatabaseTest, OpensReopensAndCloses) {
  EXPECT_FALSE(run.DbConnection);  // created on first use
  Open();
  EXPECT_EQ(run.DbConnection->State(), tq::db::kStateOpen);
  EXPECT_EQ(run.DbConnection->ConnectionTimeout, 15);
  EXPECT_EQ(run.DbConnection->ConnectionString,
            "Provider=SQLOLEDB;Data Source=" + db.ServerName() +
                ";Network Library=DBMSSOCN;Initial Catalog=TQSUITE;User ID=tqapp;Password=Tq!2024pw");
  tq::db::Connection* first = run.DbConnection.get();

  // A recordset left over from before the reopen must not take the new connection down.
  Recordset stale;
  stale.Open("SELECT emp_code FROM TCFUSER ORDER BY emp_code", run.Connection());
  ASSERT_FALSE(stale.Eof());

  Open();                                    // closes and opens again
  EXPECT_EQ(run.DbConnection.get(), first);  // the same object for the whole run
  EXPECT_EQ(run.DbConnection->State(), tq::db::kStateOpen);
  EXPECT_TRUE(stale.Eof());
  EXPECT_THAT(Column("SELECT emp_code FROM TCFUSER WHERE emp_code = 'hong'", "emp_code"),
              ::testing::ElementsAre("hong"));

  run.DbConnection->Close();
  EXPECT_EQ(run.DbConnection->State(), tq::db::kStateClosed);
  Recordset rs;
  EXPECT_THROW(rs.Open("SELECT 1", run.Connection()), DbError);
  EXPECT_THROW(run.DbConnection->Execute("SELECT 1"), DbError);
  run.DbConnection->Close();  // closing a closed connection is harmless
  Open();
}

TEST_F(DatabaseTest, KeysetSelectWithNoRowHasEofAndBof) {
  Open();
  Recordset rs;
  rs.Open("SELECT * FROM TCFUSER WHERE emp_code = 'nobody'", run.Connection(), tq::db::kCursorKeyset,
          tq::db::kLockReadOnly, tq::db::kOptionsUnspecified);
  EXPECT_TRUE(rs.Eof());
  EXPECT_TRUE(rs.Bof());
  EXPECT_THROW(rs.Fields("emp_code"), DbError);
}

TEST_F(DatabaseTest, KeysetSelectReadsRowsFieldsAndNulls) {
  Open();
  Recordset rs;
  rs.Open("SELECT emp_code, password, emp_kname, emp_ename, grade, reg_date FROM TCFUSER ORDER BY emp_code",
          run.Connection());
  ASSERT_FALSE(rs.Eof());
  EXPECT_FALSE(rs.Bof());
  // The system asks for both spellings.
  EXPECT_EQ(rs.Fields("emp_code"), "admin");
  EXPECT_EQ(rs.Fields("password"), "admin123");
  EXPECT_EQ(rs.Fields("Password"), "admin123");
  EXPECT_EQ(rs.Fields("EMP_KNAME"), "관리자");
  EXPECT_EQ(rs.Fields("grade"), "1");  // numbers and dates come back as text
  EXPECT_EQ(rs.Fields("reg_date"), "2019-03-02 09:00:00.000");
  EXPECT_THROW(rs.Fields("no_such_column"), DbError);

  std::vector<std::string> codes;
  while (!rs.Eof()) {
    codes.push_back(*rs.Fields("emp_code"));
    if (codes.back() == "kimcs") {
      EXPECT_EQ(rs.Fields("password"), "pass word ");  // blanks kept
    }
    if (codes.back() == "leeyh") {
      EXPECT_EQ(rs.Fields("emp_ename"), "이똠희");
    }
    if (codes.back() == "nopw") {
      EXPECT_EQ(rs.Fields("password"), std::nullopt);
      EXPECT_EQ(rs.Fields("emp_ename"), std::nullopt);
      EXPECT_EQ(rs.Fields("grade"), std::nullopt);
      EXPECT_EQ(rs.Fields("reg_date"), std::nullopt);
      EXPECT_EQ(rs.Fields("emp_kname"), "박무암");
    }
    rs.MoveNext();
  }
  EXPECT_THAT(codes, ::testing::ElementsAre("admin", "hong", "kimcs", "leeyh", "nopw"));
  EXPECT_TRUE(rs.Eof());
  EXPECT_FALSE(rs.Bof());
  EXPECT_THROW(rs.MoveNext(), DbError);
}

TEST_F(DatabaseTest, ModeFlagDoesNotChangeTheConnection) {
  for (const char* flag : {"1", "0", "A", " "}) {
    SCOPED_TRACE(flag);
    auto r = db.Record();
    r.modeFlag = flag;
    tqtest::WriteConnectionFile(r);
    Open();
    EXPECT_EQ(run.Connection().ConnectionString,
              tq::BuildConnectionString(db.ServerName(), "TQSUITE", "tqapp", "Tq!2024pw"));
  }
}

TEST_F(DatabaseTest, LongTextComesBackWhole) {
  Open();
  std::string text;
  while (text.size() < 4000) text += "가나다라마바사 abc ";
  Recordset rs;
  rs.Open("SELECT N'" + text + "' AS v", run.Connection(), 0);
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.Fields("V"), text);
}

TEST_F(DatabaseTest, ExecuteUpdatesWithGetdate) {
  Open();
  Rows before = Snapshot();
  run.Connection().Execute(
      "UPDATE TCFUSER SET password = 'NewPw!1', up_scode = 'hong', up_date = GETDATE() WHERE emp_code = 'hong'");
  Recordset rs;
  rs.Open("SELECT password, up_scode, up_date FROM TCFUSER WHERE emp_code = 'hong'", run.Connection());
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.Fields("password"), "NewPw!1");
  EXPECT_EQ(rs.Fields("up_scode"), "hong");
  ASSERT_TRUE(rs.Fields("up_date"));
  EXPECT_TRUE(std::regex_match(*rs.Fields("up_date"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?)")))
      << *rs.Fields("up_date");

  // Every other row is as it was.
  Rows after = Snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (before[i][0] != "hong") {
      EXPECT_EQ(after[i], before[i]);
    }
  }

  // An update that matches nothing is no error; a broken statement is one, with its codes.
  run.Connection().Execute("UPDATE TCFUSER SET password = 'x' WHERE emp_code = 'nobody'");
  try {
    run.Connection().Execute("UPDATE NO_SUCH_TABLE SET a = 1");
    ADD_FAILURE() << "no error";
  } catch (const DbError& e) {
    EXPECT_EQ(e.NativeCode(), 208);  // invalid object name
    EXPECT_EQ(e.SqlState().size(), 5u);
    EXPECT_THAT(e.what(), ::testing::HasSubstr("NO_SUCH_TABLE"));
  }
  // The connection still works after an error.
  EXPECT_THAT(Column("SELECT emp_code FROM TCFUSER WHERE emp_code = 'hong'", "emp_code"),
              ::testing::ElementsAre("hong"));
}

TEST_F(DatabaseTest, KoreanNamesRoundTripThroughVarcharAndNvarchar) {
  Open();
  // 똠 and 햏 are in CP949 but not in EUC-KR; the statement travels as UTF-16 either way.
  for (std::string name : {"홍길순", "똠방각하", "햏복한 김씨", "가'나"}) {
    SCOPED_TRACE(name);
    run.Connection().Execute("UPDATE TCFUSER SET emp_kname =" + tq::SqlQuote(name) + ", emp_ename = N" +
                             tq::SqlQuote(name).substr(1) + "WHERE emp_code = 'kimcs'");
    EXPECT_THAT(Column("SELECT emp_kname FROM TCFUSER WHERE emp_code = 'kimcs'", "emp_kname"),
                ::testing::ElementsAre(name));
    EXPECT_THAT(Column("SELECT emp_ename FROM TCFUSER WHERE emp_code = 'kimcs'", "emp_ename"),
                ::testing::ElementsAre(name));
    // and the server finds the row by the Korean value
    EXPECT_THAT(Column("SELECT emp_code FROM TCFUSER WHERE emp_kname =" + tq::SqlQuote(name), "emp_code"),
                ::testing::ElementsAre("kimcs"));
    Rows stored = db.server().QuerySql("SELECT emp_kname, emp_ename FROM TCFUSER WHERE emp_code = 'kimcs'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], name);
    EXPECT_EQ(stored[0][1], name);
  }
  // Outside CP949 only NVARCHAR holds it.
  run.Connection().Execute("UPDATE TCFUSER SET emp_ename = N'Kim 😀' WHERE emp_code = 'kimcs'");
  EXPECT_THAT(Column("SELECT emp_ename FROM TCFUSER WHERE emp_code = 'kimcs'", "emp_ename"),
              ::testing::ElementsAre("Kim 😀"));
}

// Hostile values in a quoted literal find the one row that holds exactly that value, and
// change nothing.
TEST_F(DatabaseTest, QuotedHostileValuesFindOnlyTheLiteral) {
  Open();
  const std::vector<std::string> hostile = {
      "O'Brien",
      "' OR '1'='1",
      "' OR 1=1 --",
      "x'; UPDATE TCFUSER SET password = 'pwned'; --",
      "x'; DELETE FROM TCFUSER; --",
      "'/*",
      "*/ OR 1=1 --",
      "N' OR N'a'=N'a",
      "admin'--",
      "''",
      "\\'; DROP TABLE TCF03; --",
      "ʼ OR 1=1 --",  // U+02BC
      "ʼ; DELETE FROM TCFUSER; --",
      "＇ OR 1=1 --",  // U+FF07
      "＇; DELETE FROM TCFUSER; --",
  };
  for (const std::string& value : hostile) {
    SCOPED_TRACE(value);
    // The probe row holds the value, written straight into the server's store.
    db.server().ExecSql("DELETE FROM TCFUSER WHERE emp_code = 'probe'");
    std::string sqlite = value;
    for (size_t p = sqlite.find('\''); p != std::string::npos; p = sqlite.find('\'', p + 2)) sqlite.insert(p, "'");
    db.server().ExecSql("INSERT INTO TCFUSER (emp_code, password, emp_kname, use_yn) VALUES ('probe', '" + sqlite +
                        "', '" + sqlite + "', 'Y')");
    Rows before = Snapshot();

    EXPECT_THAT(Column("SELECT emp_code FROM TCFUSER WHERE password =" + tq::SqlQuote(value), "emp_code"),
                ::testing::ElementsAre("probe"));
    EXPECT_THAT(Column("SELECT emp_code FROM TCFUSER WHERE emp_code =" + tq::SqlQuote(value) +
                           "AND password =" + tq::SqlQuote(value),
                       "emp_code"),
                ::testing::IsEmpty());
    run.Connection().Execute("UPDATE TCFUSER SET emp_kname = 'touched' WHERE emp_code = 'nobody' AND password =" +
                             tq::SqlQuote(value));
    EXPECT_EQ(Snapshot(), before);
  }
}

// The one message, and the connection closed, whatever made the open fail: first open of the
// run, or a reopen after a good one.
struct FailureCase {
  const char* name;
  void (*breakIt)(tqtest::StandinFixture&);
};

const FailureCase kFailures[] = {
    {"ServerRefuses",
     [](tqtest::StandinFixture& f) {
       auto r = f.Record();
       r.server = "127.0.0.1," + std::to_string(tqtest::UnusedLoopbackPort());
       tqtest::WriteConnectionFile(r);
     }},
    {"ServerStopped", [](tqtest::StandinFixture& f) { f.server().Stop(); }},
    {"WrongPassword",
     [](tqtest::StandinFixture& f) {
       auto r = f.Record();
       r.password = "wrong";
       tqtest::WriteConnectionFile(r);
     }},
    {"UnknownLogin",
     [](tqtest::StandinFixture& f) {
       auto r = f.Record();
       r.login = "intruder";
       tqtest::WriteConnectionFile(r);
     }},
    {"UnknownDatabase",
     [](tqtest::StandinFixture& f) {
       auto r = f.Record();
       r.database = "NODB";
       tqtest::WriteConnectionFile(r);
     }},
    {"ConnectionFileMissing", [](tqtest::StandinFixture& f) { f.RemoveConnectionFile(); }},
    {"ConnectionFileIsAFolder",
     [](tqtest::StandinFixture& f) {
       f.RemoveConnectionFile();
       std::filesystem::create_directory(tq::ConnectionFilePath());
     }},
};

class OpenDatabaseFailureTest : public ::testing::TestWithParam<FailureCase> {};

void ExpectTheOneMessage(const RecordingMessageBoxes& boxes) {
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            "데이터베이스에 접근이 불가능합니다.\n인터넷연결망 혹은 내부 네트워크를 확인하시고 다시 시도해 보십시요.");
  EXPECT_EQ(boxes.boxes[0].title, "에러");
  EXPECT_EQ(boxes.boxes[0].icon, tq::MsgIcon::Exclamation);
  EXPECT_EQ(boxes.boxes[0].buttons, tq::MsgButtons::Ok);
}

TEST_P(OpenDatabaseFailureTest, FirstOpenOfTheRun) {
  tqtest::StandinFixture db;
  GetParam().breakIt(db);
  tq::RunState run;
  RecordingMessageBoxes boxes;
  EXPECT_FALSE(tq::OpenDatabase(run, boxes));
  ExpectTheOneMessage(boxes);
  ASSERT_TRUE(run.DbConnection);
  EXPECT_EQ(run.DbConnection->State(), tq::db::kStateClosed);
}

TEST_P(OpenDatabaseFailureTest, ReopenAfterAGoodOne) {
  tqtest::StandinFixture db;
  tq::RunState run;
  RecordingMessageBoxes boxes;
  ASSERT_TRUE(tq::OpenDatabase(run, boxes));
  GetParam().breakIt(db);
  EXPECT_FALSE(tq::OpenDatabase(run, boxes));
  ExpectTheOneMessage(boxes);
  EXPECT_EQ(run.DbConnection->State(), tq::db::kStateClosed);

  // Mended, the next attempt opens again: nothing of the failure stays behind.
  if (std::string(GetParam().name) != "ServerStopped") {
    std::filesystem::remove_all(tq::ConnectionFilePath());
    db.WriteConnectionFile();
    boxes.boxes.clear();
    EXPECT_TRUE(tq::OpenDatabase(run, boxes));
    EXPECT_TRUE(boxes.boxes.empty());
  }
}

// A value the driver's string cannot carry whole is refused before the driver manager or the
// driver sees it, never cut into further keywords: "};" ends the braces for the driver, and a
// '}' in braces ends the value early for the driver manager, which then reads what follows as
// keywords of its own (a DRIVER there names the library it loads).
TEST(ConnectionPasswords, APasswordTheDriverCannotCarryIsRefused) {
  for (std::string password : {"p};UID=sa", "a}DRIVER=NoSuchDriver;x", "a}b;c", "a\"b'c;d}"}) {
    SCOPED_TRACE(password);
    tqtest::StandinFixture::Config config;
    config.password = password;
    tqtest::StandinFixture db(config);
    tq::RunState run;
    RecordingMessageBoxes boxes;
    EXPECT_FALSE(tq::OpenDatabase(run, boxes));
    ExpectTheOneMessage(boxes);
    EXPECT_EQ(run.DbConnection->State(), tq::db::kStateClosed);

    // Refused by the translation itself, not by whatever the manager made of the string.
    tq::db::Connection conn;
    conn.ConnectionString = tq::BuildConnectionString(db.ServerName(), "TQSUITE", "tqapp", password);
    try {
      conn.Open();
      ADD_FAILURE() << "opened";
    } catch (const DbError& e) {
      EXPECT_EQ(e.SqlState(), "01S00") << e.what();
      EXPECT_THAT(e.what(), ::testing::HasSubstr("cannot")) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenDatabaseFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// What the driver and the server said reaches the caller of Open.
TEST(ConnectionErrors, CarryTheServersCodes) {
  tqtest::StandinFixture db;
  struct Case {
    const char* what;
    tqtest::ConnectionRecord record;
    long native;
  };
  auto r = db.Record();
  Case cases[] = {
      {"login refused", {"1", r.server, r.login, "wrong", r.database}, 18456},
      {"unknown database", {"1", r.server, r.login, r.password, "NODB"}, 4060},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tq::db::Connection conn;
    conn.ConnectionString =
        tq::BuildConnectionString(c.record.server, c.record.database, c.record.login, c.record.password);
    try {
      conn.Open();
      ADD_FAILURE() << "opened";
    } catch (const DbError& e) {
      // The server follows 4060 with 18456; the first the driver lists gives the code, and
      // every message is kept in the text.
      EXPECT_TRUE(e.NativeCode() == c.native || e.NativeCode() == 18456) << e.SqlState() << " " << e.what();
      EXPECT_EQ(e.SqlState(), "42000");
      EXPECT_EQ(std::string(e.what()).find("Cannot open database \"NODB\"") != std::string::npos,
                c.record.database == "NODB")
          << e.what();
    }
    EXPECT_EQ(conn.State(), tq::db::kStateClosed);
  }
}

// Passwords with the characters that connection strings give a meaning to reach the server
// whole: the quoting of the built string and the braces of the driver's string carry them.
TEST(ConnectionPasswords, AwkwardPasswordsLogIn) {
  for (std::string password : {"pa;ss", "a}b{c", "x}", "}DRIVER=x", "{x", "{x;", "q\"uote", "it's", "'x", "a\"b'c;d{",
                               "sp ace", "==x!@*()[],?", "'secret'", "''", "\"x\""}) {
    SCOPED_TRACE(password);
    tqtest::StandinFixture::Config config;
    config.password = password;
    tqtest::StandinFixture db(config);
    tq::RunState run;
    RecordingMessageBoxes boxes;
    EXPECT_TRUE(tq::OpenDatabase(run, boxes));
    EXPECT_TRUE(boxes.boxes.empty());
  }
}

}  // namespace
