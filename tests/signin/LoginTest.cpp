#include <gtest/gtest.h>
#ifdef _WIN32
#include "support/GrantEveryone.h"
#else
#include <unistd.h>
#endif

#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "LoginFixture.h"
#include "look/QtMessageBoxes.h"
#include "look/ShapeWindow.h"
#include "platform/Codepage.h"

namespace {

using Box = RecordingMessageBoxes::Box;

// Typed IDs are compared with stored setting bytes through this UTF-8 form, converted to the ANSI
// code page where the raw bytes are read.
std::string U(const QString& s) { return s.toUtf8().toStdString(); }

// ----- the window as designed ----------------------------------------------------------------

TEST(frmLogin, LayoutCaptionsAndTabOrder) {
  LoginFixture f;
  ASSERT_TRUE(f.Open());
  frmLogin& w = *f.login;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("로그인"));
  // The size matches the twips of the outline below at 15 twips a pixel: 3690 / 15 = 246 and 4635
  // / 15 = 309.
  EXPECT_EQ(w.size(), QSize(246, 309));
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w.palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
  // The outline is the suite's nine points for 3690 x 4635 twips.
  EXPECT_EQ(w.mask(), QRegion(tq::gui::ShapePolygon(3690, 4635), Qt::OddEvenFill));

  // The panel covers the whole window, and every control in the table below must be its direct
  // child.
  auto* panel = w.findChild<TQOcx::xPanel*>("xPanel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->geometry(), QRect(0, 0, 246, 309));
  EXPECT_EQ(panel->caption(), QStringLiteral("Login"));
  EXPECT_EQ(panel->backcolor(), QColor(0xE0, 0xE0, 0xE0));

  struct Expected {
    const char* name;
    QRect geometry;
    QString caption;
  };
  const Expected controls[] = {
      {"cUserId", {104, 21, 129, 23}, ""},
      {"cPassword", {104, 49, 129, 23}, ""},
      {"cRemember", {98, 78, 127, 13}, "사용자ID 저장"},
      {"btnLogin", {19, 98, 101, 28}, "로 그 인"},
      {"btnExit", {124, 98, 101, 28}, "종   료"},
      {"lTitle3", {15, 21, 87, 22}, "사 용 자 I D"},
      {"lTitle1", {15, 49, 87, 22}, "비 밀 번 호"},
      {"Image1", {5, 136, 236, 169}, ""},
      {"Label1", {174, 292, 61, 12}, "version 1.0"},
      {"Label2", {174, 294, 61, 12}, "version 1.0"},
  };
  for (const auto& c : controls) {
    QWidget* control = w.findChild<QWidget*>(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_EQ(control->parentWidget(), panel) << c.name << " lies on the caption panel";
    EXPECT_EQ(control->geometry(), c.geometry) << c.name;
    // Later checks override earlier ones, so a control carrying a valid "caption" property is
    // judged by it rather than by its text; the edit boxes compare their text, which is empty when
    // the window opens.
    QString caption;
    if (auto* edit = qobject_cast<QLineEdit*>(control)) caption = edit->text();
    if (auto* check = qobject_cast<QCheckBox*>(control)) caption = check->text();
    if (auto* label = qobject_cast<QLabel*>(control)) caption = label->text();
    if (control->property("caption").isValid()) caption = control->property("caption").toString();
    EXPECT_EQ(caption, c.caption) << c.name;
  }
  EXPECT_EQ(f.button("btnLogin")->imagetype(), 5);
  EXPECT_EQ(f.button("btnExit")->imagetype(), 4);
  EXPECT_EQ(f.password()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(f.remember()->checkState(), Qt::Unchecked);
  EXPECT_EQ(w.findChild<QLabel*>("Label1")->palette().color(QPalette::WindowText), QColor(Qt::black));
  // The picture keeps its own 239 x 170 size, while the label that shows it is 236 x 169.
  const QPixmap picture = w.findChild<QLabel*>("Image1")->pixmap();
  EXPECT_EQ(picture.size(), QSize(239, 170));
  EXPECT_EQ(QFontInfo(f.button("btnLogin")->font()).pointSize(), 9);

  // Tab goes cUserId -> cPassword -> cRemember -> btnLogin -> btnExit and round again.
  f.userId()->setFocus();
  // Each Tab is sent to whichever widget has the focus now, and the last entry checks the wrap
  // from btnExit back to cUserId; the ASSERT guards the dereference when nothing holds the focus.
  const char* order[] = {"cPassword", "cRemember", "btnLogin", "btnExit", "cUserId"};
  for (const char* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QString(next));
  }
}

// ----- the login outcomes, against the stand-in ------------------------------------------------

struct Outcome {
  // A refusal case leaves code, name and homepage empty through aggregate initialisation, and a
  // null focus means the focus is not checked; the message, focus and refusal checks only apply
  // when signsIn is false.
  const char* what;
  std::vector<std::string> setupSql;  // run on the stand-in's tables first
  QString userId, password;
  // expected
  bool signsIn;
  std::string message;  // empty: none
  const char* focus;    // where the focus ends on a refusal
  std::string code, name, homepage;
};

// Passwords are compared exactly: case and trailing blanks count on both sides, so "pass word "
// signs in and "pass word" does not. IDs are trimmed and matched without regard to case, but the
// database's emp_code is the one kept. The SQL doubles an apostrophe, so 'o''neil' stores o'neil.
// Setup statements may empty or drop TCF03 or blank out columns to reach each message.
std::vector<Outcome> Outcomes() {
  const std::string web = "http://www.tqsuite.example/";
  return {
      {"unknown ID", {}, "nobody", "admin123", false, std::string(tq::kUnknownUserMessage), "cUserId"},
      {"wrong password", {}, "hong", "wrong", false, std::string(tq::kWrongPasswordMessage), "cPassword"},
      {"password differs in letter case",
       {},
       "hong",
       "hong!2024",
       false,
       std::string(tq::kWrongPasswordMessage),
       "cPassword"},
      {"typed password with a trailing blank",
       {},
       "hong",
       "Hong!2024 ",
       false,
       std::string(tq::kWrongPasswordMessage),
       "cPassword"},
      {"stored password's trailing blank left off",
       {},
       "kimcs",
       "pass word",
       false,
       std::string(tq::kWrongPasswordMessage),
       "cPassword"},
      {"stored password with its trailing blank", {}, "kimcs", "pass word ", true, "", nullptr, "kimcs", "김철수", web},
      {"NULL password never matches, not even an empty one",
       {},
       "nopw",
       "",
       false,
       std::string(tq::kWrongPasswordMessage),
       "cPassword"},
      {"blanks around the ID; trimmed code, name and web address",
       {"UPDATE TCFUSER SET emp_kname = '  홍길동  ' WHERE emp_code = 'hong'",
        "UPDATE TCF03 SET web_loc = '  http://course.example/  '"},
       "  hong  ",
       "Hong!2024",
       true,
       "",
       nullptr,
       "hong",
       "홍길동",
       "http://course.example/"},
      {"ID in other letter case: the database's code is kept",
       {},
       "HONG",
       "Hong!2024",
       true,
       "",
       nullptr,
       "hong",
       "홍길동",
       web},
      {"TCF03 empty: every ID is unknown",
       {"DELETE FROM TCF03"},
       "admin",
       "admin123",
       false,
       std::string(tq::kUnknownUserMessage),
       "cUserId"},
      {"NULL emp_kname is refused",
       {"UPDATE TCFUSER SET emp_kname = NULL WHERE emp_code = 'admin'"},
       "admin",
       "admin123",
       false,
       std::string(tq::kLoginUserRecordBrokenMessage),
       nullptr},
      {"NULL web_loc is refused",
       {"UPDATE TCF03 SET web_loc = NULL"},
       "admin",
       "admin123",
       false,
       std::string(tq::kLoginUserRecordBrokenMessage),
       nullptr},
      {"a broken query is refused",
       {"DROP TABLE TCF03"},
       "admin",
       "admin123",
       false,
       std::string(tq::kLoginQueryFailedMessage),
       nullptr},
      {"hostile ID finds nothing",
       {},
       "x' OR '1'='1",
       "admin123",
       false,
       std::string(tq::kUnknownUserMessage),
       "cUserId"},
      {"hostile ID with a comment finds nothing",
       {},
       "admin'--",
       "admin123",
       false,
       std::string(tq::kUnknownUserMessage),
       "cUserId"},
      {"hostile ID that would end the statement",
       {},
       "admin'; DELETE FROM TCFUSER; --",
       "admin123",
       false,
       std::string(tq::kUnknownUserMessage),
       "cUserId"},
      {"hostile password is only compared",
       {},
       "hong",
       "' OR '1'='1",
       false,
       std::string(tq::kWrongPasswordMessage),
       "cPassword"},
      {"an apostrophe in a real ID",
       {"INSERT INTO TCFUSER (emp_code, password, emp_kname) VALUES ('o''neil', 'Pw''1', '오닐')"},
       "o'neil",
       "Pw'1",
       true,
       "",
       nullptr,
       "o'neil",
       "오닐",
       web},
      {"success", {}, "admin", "admin123", true, "", nullptr, "admin", "관리자", web},
  };
}

TEST(frmLogin, LoginOutcomes) {
  for (const Outcome& o : Outcomes()) {
    SCOPED_TRACE(o.what);
    LoginFixture f;
    for (const std::string& sql : o.setupSql) f.db.server().ExecSql(sql);
    ASSERT_TRUE(f.Open());
    // "Remember" is checked in every case, which is why REG_USERSET is "Y" below whether the
    // sign-in succeeds or not.
    f.Attempt(o.userId, o.password, Qt::Checked);

    // Both choices are stored first, the ID as typed.
    EXPECT_EQ(LoginFixture::RawSetting("REG_USERID"), tq::Utf8ToAnsi(U(o.userId)));
    EXPECT_EQ(tq::ReadSetting(tq::REG_USERSET), "Y");
    // The ID is stored untrimmed in the ANSI code page; "  hong  " keeps its blanks. On both paths
    // the recordset must be released after the attempt.
    EXPECT_EQ(f.run.DbRecordset, nullptr) << "the recordset is released";
    if (o.signsIn) {
      EXPECT_TRUE(f.boxes->boxes.empty()) << f.boxes->boxes.front().text;
      EXPECT_EQ(f.signedIn->count(), 1);
      EXPECT_EQ(f.closed->count(), 0);
      EXPECT_FALSE(f.login->isVisible());
      EXPECT_EQ(f.run.CurrentUserCode, o.code);
      EXPECT_EQ(f.run.CurrentUserName, o.name);
      EXPECT_EQ(tq::ReadSetting(tq::REG_USERNAME), o.name);
      EXPECT_EQ(tq::ReadSetting(tq::REG_HOMEPAGE), o.homepage);
      // Only a sign-in writes REG_USERNAME and REG_HOMEPAGE; a refusal must leave both missing, as
      // checked in the other branch.
      EXPECT_EQ(f.run.Connection().State(), tq::db::kStateOpen) << "the connection stays open";
    } else {
      // Every refusal shows exactly one box, with the same title and icon whatever the cause.
      ASSERT_EQ(f.boxes->boxes.size(), 1u);
      const Box& box = f.boxes->boxes.front();
      EXPECT_EQ(box.text, o.message);
      EXPECT_EQ(box.title, "에러");
      EXPECT_EQ(box.icon, tq::MsgIcon::Exclamation);
      EXPECT_EQ(f.signedIn->count(), 0);
      EXPECT_EQ(f.closed->count(), 0);
      EXPECT_TRUE(f.login->isVisible());
      EXPECT_EQ(f.run.CurrentUserCode, "");
      EXPECT_EQ(f.run.CurrentUserName, "");
      EXPECT_EQ(LoginFixture::RawSetting("REG_USERNAME"), std::nullopt);
      EXPECT_EQ(LoginFixture::RawSetting("REG_HOMEPAGE"), std::nullopt);
      // The typed text stays.
      EXPECT_EQ(f.userId()->text(), o.userId);
      EXPECT_EQ(f.password()->text(), o.password);
      // Only the unknown-ID and wrong-password cases name a focus; the broken-record and
      // failed-query cases leave it unchecked.
      if (o.focus) EXPECT_EQ(QApplication::focusWidget()->objectName(), QString(o.focus));
    }
    // No statement ever changed the user table.
    EXPECT_FALSE(f.db.server().QuerySql("SELECT emp_code FROM TCFUSER WHERE emp_code = 'admin'").empty());
  }
}

TEST(frmLogin, SeveralTcf03RowsUseTheFirstRowReturned) {
  LoginFixture f;
  f.db.server().ExecSql(
      "INSERT INTO TCF03 (comp_code, comp_name, down_loc, web_loc) VALUES ('02', '둘째', 'http://d2/', "
      "'http://second.example/')");
  f.db.server().ExecSql(
      "INSERT INTO TCF03 (comp_code, comp_name, down_loc, web_loc) VALUES ('03', '셋째', 'http://d3/', "
      "'http://third.example/')");
  // What the server returns first for the same join.
  const auto rows = f.db.server().QuerySql("SELECT b.web_loc FROM TCFUSER a, TCF03 b WHERE a.emp_code = 'hong'");
  // The server's first row is read here rather than assumed, and the sign-in must take its
  // web_loc.
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_TRUE(rows[0][0].has_value());
  ASSERT_TRUE(f.Open());
  f.Attempt("hong", "Hong!2024");
  EXPECT_EQ(f.signedIn->count(), 1);
  EXPECT_EQ(f.run.CurrentUserCode, "hong");
  EXPECT_EQ(tq::ReadSetting(tq::REG_HOMEPAGE), *rows[0][0]);
  // Attempt's default leaves "remember" unchecked, hence "N".
  EXPECT_EQ(tq::ReadSetting(tq::REG_USERSET), "N");
}

TEST(frmLogin, KoreanUserIdTypedThroughAnInputMethod) {
  LoginFixture f;
  f.db.server().ExecSql("INSERT INTO TCFUSER (emp_code, password, emp_kname) VALUES ('김사원', '비번123', '김사원')");
  ASSERT_TRUE(f.Open());
  // Not every character is below 0x80, so Type sends the ID as one input-method commit instead of
  // key clicks.
  f.Attempt(QStringLiteral("김사원"), QStringLiteral("비번123"), Qt::Checked);
  EXPECT_TRUE(f.boxes->boxes.empty()) << (f.boxes->boxes.empty() ? "" : f.boxes->boxes.front().text);
  EXPECT_EQ(f.userId()->text(), QStringLiteral("김사원"));
  EXPECT_EQ(f.signedIn->count(), 1);
  EXPECT_EQ(f.run.CurrentUserCode, "김사원");
  // The ID stored in the ANSI code page must read back as the same UTF-8 text.
  EXPECT_EQ(tq::ReadSetting(tq::REG_USERID), "김사원");
}

TEST(frmLogin, RememberChoiceIsStoredAsYOrN) {
  const struct {
    Qt::CheckState state;
    const char* stored;
  } cases[] = {{Qt::Unchecked, "N"}, {Qt::Checked, "Y"}, {Qt::PartiallyChecked, "Y"}};
  for (const auto& c : cases) {
    LoginFixture f;
    ASSERT_TRUE(f.Open());
    // Tristate is turned on only for the partial case; every state other than Unchecked must store
    // "Y".
    f.remember()->setTristate(c.state == Qt::PartiallyChecked);
    // A wrong password is enough, since both settings are written before the database is asked.
    f.Attempt("hong", "wrong", c.state);
    EXPECT_EQ(tq::ReadSetting(tq::REG_USERSET), c.stored) << c.state;
    EXPECT_EQ(tq::ReadSetting(tq::REG_USERID), "hong") << "stored whether or not remembered";
  }
}

// ----- loading: the remembered ID ---------------------------------------------------------------

TEST(frmLogin, RememberedIdOnlyWhenTheSettingIsExactlyY) {
  const struct {
    std::optional<std::string> userSet;
    bool restored;
  } cases[] = {{"Y", true}, {"y", false}, {"YES", false}, {"N", false}, {std::nullopt, false}};
  // Only the exact value "Y" restores the ID and checks the box; "y", "YES", "N" and a missing
  // value all leave both empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userSet.value_or("(missing)"));
    LoginFixture f;
    // The ID is written in every case, so only REG_USERSET decides whether it comes back.
    tq::WriteSetting(tq::REG_USERID, "hong");
    if (c.userSet) tq::WriteSetting(tq::REG_USERSET, *c.userSet);
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.userId()->text(), c.restored ? QStringLiteral("hong") : QString());
    EXPECT_EQ(f.remember()->checkState(), c.restored ? Qt::Checked : Qt::Unchecked);
    // Activation puts the remembered user in the password box; otherwise the ID box keeps it.
    EXPECT_EQ(QApplication::focusWidget(), c.restored ? f.password() : f.userId());
  }
}

TEST(frmLogin, BlankRememberedIdKeepsTheFocusInTheIdBox) {
  LoginFixture f;
  tq::WriteSetting(tq::REG_USERSET, "Y");
  {
    auto key = tq::RegKey::Create(tq::kSettingsKey);
    ASSERT_TRUE(key);
    // A value of blanks, stored with a NUL so it reads back untrimmed.
    ASSERT_TRUE(key->Set("REG_USERID", tq::kRegSz, std::string("   \0", 4)));
  }
  ASSERT_TRUE(f.Open());
  EXPECT_EQ(f.remember()->checkState(), Qt::Checked);
  EXPECT_TRUE(f.userId()->text().trimmed().isEmpty());
  // The box is checked from "Y", yet an ID of blanks counts as none for the focus, so the ID box
  // keeps it.
  EXPECT_EQ(QApplication::focusWidget(), f.userId());
}

// ----- keys -------------------------------------------------------------------------------------

TEST(frmLogin, EnterInIdMovesOnEnterInPasswordLogsIn) {
  LoginFixture f;
  ASSERT_TRUE(f.Open());
  LoginFixture::Type(f.userId(), "admin");
  // Return in the ID box only moves on: nothing is stored and no box is shown, as the checks below
  // require.
  QTest::keyClick(f.userId(), Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), f.password());
  EXPECT_EQ(f.userId()->text(), QStringLiteral("admin"));
  EXPECT_EQ(LoginFixture::RawSetting("REG_USERID"), std::nullopt) << "Enter in the ID box does not log in";
  EXPECT_TRUE(f.boxes->boxes.empty());

  // A wrong password first: the message, and the focus back in the password box.
  QTest::keyClicks(f.password(), "nope");
  // Key_Enter (the keypad key) and Key_Return, used further down, both start a login from the
  // password box.
  QTest::keyClick(f.password(), Qt::Key_Enter);
  ASSERT_EQ(f.boxes->boxes.size(), 1u);
  EXPECT_EQ(f.boxes->boxes[0].text, tq::kWrongPasswordMessage);
  EXPECT_EQ(QApplication::focusWidget(), f.password());
  // Each attempt reconnects and queries again.
  LoginFixture::Type(f.password(), "admin123");
  QTest::keyClick(f.password(), Qt::Key_Return);
  // The count stays at one: the second attempt adds no box and signs in.
  EXPECT_EQ(f.boxes->boxes.size(), 1u);
  EXPECT_EQ(f.signedIn->count(), 1);
  EXPECT_EQ(f.run.CurrentUserCode, "admin");
}

TEST(frmLogin, SpaceOnTheFocusedLoginButtonLogsIn) {
  LoginFixture f;
  ASSERT_TRUE(f.Open());
  LoginFixture::Type(f.userId(), "admin");
  LoginFixture::Type(f.password(), "admin123");
  f.button("btnLogin")->setFocus();
  // Space on the focused button counts like a click.
  QTest::keyClick(f.button("btnLogin"), Qt::Key_Space);
  EXPECT_EQ(f.signedIn->count(), 1);
}

// ----- the database cannot be reached -------------------------------------------------------------

TEST(frmLogin, UnreachableDatabaseKeepsTheWindowAndTheNextAttemptReconnects) {
  LoginFixture f;
  auto record = f.db.Record();
  // A loopback port with nothing listening, in the "host,port" form, makes the connection fail
  // without waiting on a real host.
  record.server = "127.0.0.1," + std::to_string(tqtest::UnusedLoopbackPort());
  tqtest::WriteConnectionFile(record);
  ASSERT_TRUE(f.Open());
  f.Attempt(" admin ", "admin123");
  ASSERT_EQ(f.boxes->boxes.size(), 1u);
  EXPECT_EQ(f.boxes->boxes[0].text, tq::kDatabaseUnreachableMessage);
  EXPECT_EQ(f.boxes->boxes[0].title, "에러");
  EXPECT_TRUE(f.login->isVisible());
  EXPECT_EQ(f.signedIn->count(), 0);
  // The blanks around " admin " are kept in the stored ID even though the attempt never reached
  // the database.
  EXPECT_EQ(LoginFixture::RawSetting("REG_USERID"), " admin ");
  EXPECT_EQ(tq::ReadSetting(tq::REG_USERSET), "N");

  f.db.WriteConnectionFile();  // the server is reachable again
  // The click reuses the text still in the boxes; signing in now, with the good record written
  // back, shows that the record is read again on each attempt.
  QTest::mouseClick(f.button("btnLogin"), Qt::LeftButton, {}, QPoint(50, 14));
  EXPECT_EQ(f.boxes->boxes.size(), 1u);
  EXPECT_EQ(f.signedIn->count(), 1);
  EXPECT_EQ(f.run.CurrentUserCode, "admin");
}

// ----- closing --------------------------------------------------------------------------------------

TEST(frmLogin, ExitButtonClosesWithoutSigningIn) {
  LoginFixture f;
  ASSERT_TRUE(f.Open());
  LoginFixture::Type(f.userId(), "admin");
  QTest::mouseClick(f.button("btnExit"), Qt::LeftButton, {}, QPoint(50, 14));
  EXPECT_EQ(f.closed->count(), 1);
  EXPECT_EQ(f.signedIn->count(), 0);
  EXPECT_FALSE(f.login->isVisible());
  // Exit closes before anything is stored, so even the typed ID is not written.
  EXPECT_EQ(LoginFixture::RawSetting("REG_USERID"), std::nullopt);
  EXPECT_TRUE(f.boxes->boxes.empty());
}

bool WaitForFile(const std::filesystem::path& path) {
  return QTest::qWaitFor([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0; }, 10000);
}

// Puts a program at `program` that, when started, writes what it was started with into `marker`:
// on Linux a small script ("<$0>|<number of arguments>"), on Windows the suite-program stand-in
// told through its environment ("show <n>", then its arguments one a line, its own path first).
struct ConfigurationProgramStandIn {
  ConfigurationProgramStandIn(const std::filesystem::path& program, const std::filesystem::path& marker) {
#ifdef _WIN32
    std::filesystem::copy_file(TQ_STANDIN_PATH, program, std::filesystem::copy_options::overwrite_existing);
    SetEnvironmentVariableW(L"TQ_STANDIN_RECORD", marker.c_str());
#else
    std::ofstream script(program);
    // The script writes "$0|$#" to a .tmp file and moves it over the marker, so WaitForFile never
    // sees a half-written line.
    script << "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$#\" > '" << marker.string() << ".tmp'\nmv '" << marker.string()
           << ".tmp' '" << marker.string() << "'\n";
    script.close();
    // owner_all leaves the program writable by its owner alone (0700); the refusal test below
    // widens it to 0775.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
#endif
  }
  ~ConfigurationProgramStandIn() {
#ifdef _WIN32
    // Cleared so programs started by later tests in this process do not write a record.
    SetEnvironmentVariableW(L"TQ_STANDIN_RECORD", nullptr);
#endif
  }
  // What the program wrote when it was started with no arguments.
  static std::vector<std::string> StartedBare(const std::filesystem::path& program) {
#ifdef _WIN32
    // Lines turns the first line into "show", so a bare start leaves that line and the program's
    // own path.
    return {"show", program.string()};
#else
    // $0 is the path the script was started by and $# is 0, e.g. "<root>/suite apps/TQCONN.EXE|0":
    // the blank in "suite apps" must not split the path.
    return {program.string() + "|0"};
#endif
  }
};

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
#ifdef _WIN32
  // (the show state the starter chose is not this test's business)
  if (!lines.empty() && lines[0].rfind("show ", 0) == 0) lines[0] = "show";
#endif
  return lines;
}

TEST(frmLogin, MissingConnectionFileStartsTheConfigurationProgram) {
  tqtest::StandinFixture::Config config;
  config.writeConnectionFile = false;
  LoginFixture f(config);
  // The configuration program lives in a folder with a blank in its name; a stand-in records how
  // it was started.
  const auto folder = f.db.root().root() / "suite apps";
  std::filesystem::create_directories(folder);
  const auto marker = f.db.root().root() / "started.txt";
  ConfigurationProgramStandIn program(folder / "TQCONN.EXE", marker);
  // REG_APPLOC names the folder in which the window looks for TQCONN.EXE.
  tq::WriteSetting(tq::REG_APPLOC, folder.string());

  EXPECT_FALSE(f.Open());
  EXPECT_EQ(f.closed->count(), 1);
  EXPECT_EQ(f.signedIn->count(), 0);
  EXPECT_FALSE(f.login->isVisible());
  EXPECT_TRUE(f.boxes->boxes.empty());
  ASSERT_TRUE(WaitForFile(marker));
  // Loading fails and the window closes without a box, while the program must have been started by
  // its full path with no arguments.
  EXPECT_EQ(Lines(marker), ConfigurationProgramStandIn::StartedBare(folder / "TQCONN.EXE"));
}

// The configuration program and the connection file are the administrator's: one that others
// could have swapped is not started or read, and the user is told why.
TEST(frmLogin,
     SwappedProvisionedFilesAreRefused){{SCOPED_TRACE("a configuration program anybody in the group may replace");
tqtest::StandinFixture::Config config;
config.writeConnectionFile = false;
LoginFixture f(config);
const auto folder = f.db.root().root() / "apps";
std::filesystem::create_directories(folder);
const auto marker = f.db.root().root() / "started.txt";
ConfigurationProgramStandIn program(folder / "TQCONN.EXE", marker);
#ifdef _WIN32
tqtest::GrantEveryone(folder / "TQCONN.EXE");
#else
// 0775 lets the group write the program, which is enough for it to be refused.
std::filesystem::permissions(folder / "TQCONN.EXE", std::filesystem::perms(0775));
#endif
tq::WriteSetting(tq::REG_APPLOC, folder.string());
EXPECT_FALSE(f.Open());
ASSERT_EQ(f.boxes->boxes.size(), 1u);
// The message must give the reason and name the refused program's full path.
EXPECT_NE(f.boxes->boxes[0].text.find("설정 프로그램을 실행할 수 없습니다"), std::string::npos);
EXPECT_NE(f.boxes->boxes[0].text.find((folder / "TQCONN.EXE").string()), std::string::npos);
QTest::qWait(300);  // a started program would have left its marker by now
EXPECT_FALSE(std::filesystem::exists(marker));
}  // namespace
#ifndef _WIN32
// (Wine shows no file owners: a file of another user is a real Windows machine's to show.)
{
  SCOPED_TRACE("a connection file written by somebody else");
  // Only root may give a file to another user, so other runs skip this case.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  LoginFixture f;
  const auto file = std::filesystem::path(tq::ConnectionFilePath());
  // A gid of -1 leaves the group as it is; only the owner changes, to uid 65534.
  ASSERT_EQ(chown(file.c_str(), 65534, static_cast<gid_t>(-1)), 0);
  EXPECT_FALSE(f.Open());
  ASSERT_EQ(f.boxes->boxes.size(), 1u);
  EXPECT_NE(f.boxes->boxes[0].text.find("nobody 사용자가 만든 것입니다"), std::string::npos) << f.boxes->boxes[0].text;
  EXPECT_EQ(f.closed->count(), 1);
  EXPECT_EQ(f.signedIn->count(), 0);
}
#endif
}

// Both the absence of TQCONN.EXE and a folder of that name end with one error box with empty text,
// and the window closes.
TEST(frmLogin, MissingConnectionFileAndNoConfigurationProgramShowsTheEmptyErrorBox) {
  const struct {
    const char* what;
    bool makeDirectory;
  } cases[] = {{"nothing there", false}, {"a folder named like the program", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tqtest::StandinFixture::Config config;
    config.writeConnectionFile = false;
    LoginFixture f(config);
    const auto folder = f.db.root().root() / "apps";
    std::filesystem::create_directories(folder);
    // A directory of the program's name exists but must not be started.
    if (c.makeDirectory) std::filesystem::create_directories(folder / "TQCONN.EXE");
    tq::WriteSetting(tq::REG_APPLOC, folder.string());
    EXPECT_FALSE(f.Open());
    ASSERT_EQ(f.boxes->boxes.size(), 1u);
    EXPECT_EQ(f.boxes->boxes[0].text, "");
    EXPECT_EQ(f.boxes->boxes[0].title, "에러");
    EXPECT_EQ(f.boxes->boxes[0].icon, tq::MsgIcon::Exclamation);
    EXPECT_EQ(f.closed->count(), 1);
    EXPECT_FALSE(f.login->isVisible());
  }
}

}  // namespace

// ----- with Qt's own message boxes --------------------------------------------------------------

namespace {

// Closing a real (modal) message box makes the login window active again; that must not undo
// the focus the refusal put in the user-ID box.
TEST(frmLogin, FocusAfterARealMessageBoxStaysWhereTheRefusalPutIt) {
  LoginFixture f;
  // Swapped in before Open so the window is built with Qt's real boxes.
  f.services.messages = std::make_unique<tq::gui::QtMessageBoxes>();
  ASSERT_TRUE(f.Open());
  QString seen;
  // The box's exec blocks inside the click, so this runs from Qt's nested loop: it re-arms itself
  // every 10 ms until the modal box is up, then records its text and accepts it.
  std::function<void()> answer = [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen = box->text();
      box->accept();
    } else {
      QTimer::singleShot(10, answer);
    }
  };
  // Queued before Attempt so the first check runs only once the click has opened the box's event
  // loop.
  QTimer::singleShot(0, answer);
  f.Attempt("nobody", "whatever");
  EXPECT_EQ(seen.toStdString(), tq::kUnknownUserMessage);
  // The login window takes the keyboard back by itself once the box is gone.
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.login.get()));
  EXPECT_EQ(QApplication::focusWidget(), f.userId());
}

}  // namespace
