// The password change dialog against the SQL Server stand-in over real TDS.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QStyle>
#include <QTest>

#include "database/Database.h"
#include "database/RunState.h"
#include "dialogs/DialogChecks.h"
#include "look/TQOcx.h"
#include "signin/frmPwChg.h"
#include "support/RecordingMessageBoxes.h"
#include "support/StandinFixture.h"

// Readable failure output for Qt text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// The expected message texts are compared exactly with what the recording boxes collect, so each
// one tells which way the change button went: no row, wrong old password, mismatch, write failure,
// success, or a character the column cannot hold.
constexpr const char* kNoRow = "데이터베이스 접근을 실패하였습니다. 다시 시도해 주십시요.";
constexpr const char* kWrongOld = "잘못된 비밀번호 입니다. 다시 입력해 주십시요.";
constexpr const char* kMismatch = "입력하신 암호가 일치하지 않습니다. 다시 입력해 주십시요.";
constexpr const char* kFailed = "비밀번호 변경중 에러가 발생하였습니다.";
constexpr const char* kChanged = "비밀번호가 정상적으로 변경되었습니다.";
constexpr const char* kBadCharacter = "새 비밀번호에 사용할 수 없는 문자가 있습니다. 다시 입력해 주십시요.";

// A text literal for the checks made directly on the stand-in's database.
std::string Lit(const std::string& value) {
  // Every apostrophe is doubled and the value is wrapped in quotes, so o'hara becomes 'o''hara'
  // and the checks' own SQL reads the row of that exact code.
  std::string out = "'";
  for (char ch : value) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

// Each test gets a fresh server fixture, run state and recording boxes, so nothing written in one
// test is seen by another.
class PasswordDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If no box was recorded while opening, a connection problem fails here instead of turning up
    // later as an unexpected dialog message.
    ASSERT_TRUE(tq::OpenDatabase(run, boxes));
    ASSERT_TRUE(boxes.boxes.empty());
  }

  // Opened as the launcher opens it: shown on top (without the modal loop), focus in it.
  std::unique_ptr<frmPwChg> Open(const std::string& userCode) {
    // The signed-in code is set before the dialog is built, so anything the dialog reads from run
    // names this user. Showing without exec keeps control in the test, and waiting for the window
    // to become active makes the later focus checks meaningful.
    run.CurrentUserCode = userCode;
    auto dialog = std::make_unique<frmPwChg>(run, boxes);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return dialog;
  }
  // This uses EXPECT_NE rather than ASSERT_NE because ASSERT_* works only in functions returning
  // void. A missing name still fails the test.
  static QLineEdit* Box(QWidget* dialog, const char* name) {
    auto* box = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
    EXPECT_NE(box, nullptr) << name;
    return box;
  }
  // selectAll makes the typed text replace what the box held. An empty string types nothing, so
  // the box keeps its text; every table case starts from a newly opened dialog, where that text is
  // empty.
  static void Type(QWidget* dialog, const char* name, const std::string& text) {
    QLineEdit* box = Box(dialog, name);
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::fromStdString(text));
  }
  // Text that is not on a Latin keyboard arrives as an input-method commit, as a Korean keyboard
  // or a character picker delivers it.
  static void Commit(QWidget* dialog, const char* name, const QString& text) {
    // A commit-only input method event inserts its text over the selection without key events, so
    // syllables and emoji reach the box unchanged.
    QLineEdit* box = Box(dialog, name);
    box->setFocus();
    box->selectAll();
    QInputMethodEvent e;
    e.setCommitString(text);
    QApplication::sendEvent(box, &e);
  }
  static void Click(QWidget* dialog, const char* button) {
    // ASSERT_NE in this void helper ends only the helper; the failure is still recorded against
    // the test.
    auto* b = dialog->findChild<TQOcx::btnButton*>(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  std::optional<std::string> StoredPassword(const std::string& code) {
    // The password is read straight from the server, past the dialog. A NULL column and a missing
    // row both give nullopt, and a missing row also fails the size check.
    Rows rows = db.server().QuerySql("SELECT password FROM TCFUSER WHERE emp_code = " + Lit(code));
    EXPECT_EQ(rows.size(), 1u) << code;
    return rows.empty() ? std::nullopt : rows[0][0];
  }
  Rows EveryRowBut(const std::string& code) {
    // Ordering by emp_code makes the before and after snapshots comparable as plain vectors.
    return db.server().QuerySql("SELECT * FROM TCFUSER WHERE emp_code <> " + Lit(code) + " ORDER BY emp_code");
  }

  tqtest::StandinFixture db;
  tq::RunState run;
  RecordingMessageBoxes boxes;
};

// ---- The outcomes of the change button, one table -------------------------------------------

struct Outcome {
  // The label shown by SCOPED_TRACE, so a failure names its case.
  const char* what;
  std::string user;  // the signed-in user
  std::string oldPw, newPw, cnfPw;
  // The exact text expected in the single box that the press records.
  const char* message;
  // After a refusal: which box was emptied and holds the focus (nullptr: none).
  const char* emptied;
  // After a change: what the user's row holds.
  std::optional<std::string> stored;
};

// Cases with stored set must succeed and those without must be refused. For example, new "  Spaced
// Out  " confirmed as "Spaced Out" is accepted and stored as "Spaced Out", and "" confirmed as "
// " stores "". So the match and the write both use the trimmed text, while letter case still
// counts.
const Outcome kOutcomes[] = {
    {"wrong old password", "hong", "Hong!2025", "new1", "new1", kWrongOld, "cOldPw", {}},
    {"old password in other letter case", "hong", "hong!2024", "new1", "new1", kWrongOld, "cOldPw", {}},
    {"old password that only starts like the stored one", "hong", "Hong!20", "new1", "new1", kWrongOld, "cOldPw", {}},
    {"NULL stored password matches nothing, not even empty", "nopw", "", "new1", "new1", kWrongOld, "cOldPw", {}},
    {"new and confirmation differ", "hong", "Hong!2024", "new1", "new2", kMismatch, "cCnfPw", {}},
    {"new and confirmation differ in letter case", "hong", "Hong!2024", "Secret", "secret", kMismatch, "cCnfPw", {}},
    {"no row for the signed-in user", "ghost", "x", "new1", "new1", kNoRow, nullptr, {}},
    {"a signed-in code holding an apostrophe stays a literal", "o'hara", "x", "n", "n", kNoRow, nullptr, {}},
    {"plain change", "hong", "Hong!2024", "Fresh#1", "Fresh#1", kChanged, nullptr, "Fresh#1"},
    {"blanks around the old password", "hong", "  Hong!2024   ", "Fresh#1", "Fresh#1", kChanged, nullptr, "Fresh#1"},
    {"stored password with a trailing blank", "kimcs", "pass word", "Next one", "Next one", kChanged, nullptr,
     "Next one"},
    {"blanks around the new one, confirmed without", "hong", "Hong!2024", "  Spaced Out  ", "Spaced Out", kChanged,
     nullptr, "Spaced Out"},
    {"empty new password", "hong", "Hong!2024", "", "   ", kChanged, nullptr, ""},
    {"apostrophes and comment markers", "hong", "Hong!2024", " it's' -- /* x */ ; ", "it's' -- /* x */ ;", kChanged,
     nullptr, "it's' -- /* x */ ;"},
    {"a password that tries to widen the update", "hong", "Hong!2024", "x' WHERE 1=1 --", "x' WHERE 1=1 --", kChanged,
     nullptr, "x' WHERE 1=1 --"},
    {"a password that tries to end the statement", "hong", "Hong!2024", "x'; UPDATE TCFUSER SET password='p'--",
     "x'; UPDATE TCFUSER SET password='p'--", kChanged, nullptr, "x'; UPDATE TCFUSER SET password='p'--"},
};

// All cases share one database. A successful case puts its row back before the next one, and a
// refused case must leave the row as it was, so every case starts from the same data.
TEST_F(PasswordDialogTest, ChangeOutcomes) {
  for (const Outcome& c : kOutcomes) {
    SCOPED_TRACE(c.what);
    // Clearing first makes the size check count only this case's boxes.
    boxes.boxes.clear();
    // Snapshots taken before the dialog opens; afterwards other rows must match exactly, and the
    // user's own row must match too when the change is refused.
    const Rows othersBefore = EveryRowBut(c.user);
    const Rows ownBefore = db.server().QuerySql("SELECT * FROM TCFUSER WHERE emp_code = " + Lit(c.user));

    auto dialog = Open(c.user);
    Type(dialog.get(), "cOldPw", c.oldPw);
    Type(dialog.get(), "cNewPw", c.newPw);
    Type(dialog.get(), "cCnfPw", c.cnfPw);
    Click(dialog.get(), "btnChange");

    // Exactly one box per press; a second box would mean two branches ran.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, c.message);
    // Whatever the outcome, the dialog must leave no recordset open in run.
    EXPECT_FALSE(run.DbRecordset) << "the recordset is released";
    EXPECT_EQ(EveryRowBut(c.user), othersBefore) << "no other row touched";

    // Success branch: the dialog closes as accepted and the row holds the trimmed new password.
    if (c.stored) {
      EXPECT_EQ(boxes.boxes[0].title, "알림");
      EXPECT_EQ(boxes.boxes[0].icon, tq::MsgIcon::Information);
      EXPECT_FALSE(dialog->isVisible());
      EXPECT_EQ(dialog->result(), QDialog::Accepted);
      EXPECT_EQ(StoredPassword(c.user), c.stored);
      // The changed row must carry the user's own code in up_scode and a non-null up_date.
      Rows who = db.server().QuerySql("SELECT up_scode, up_date FROM TCFUSER WHERE emp_code = " + Lit(c.user));
      ASSERT_EQ(who.size(), 1u);
      EXPECT_EQ(who[0][0], c.user);
      EXPECT_TRUE(who[0][1].has_value()) << "up_date set by the server";
      // Put the row back for the next case.
      db.server().ExecSql("UPDATE TCFUSER SET password = " + (ownBefore[0][1] ? Lit(*ownBefore[0][1]) : "NULL") +
                          ", up_scode = NULL, up_date = NULL WHERE emp_code = " + Lit(c.user));
      // Skips the refusal checks once the row is restored.
      continue;
    }

    // Refusal branch: an error box is shown and the dialog stays open.
    EXPECT_EQ(boxes.boxes[0].title, "에러");
    EXPECT_EQ(boxes.boxes[0].icon, tq::MsgIcon::Exclamation);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(db.server().QuerySql("SELECT * FROM TCFUSER WHERE emp_code = " + Lit(c.user)), ownBefore);
    // Only the box at fault is emptied, and it takes the focus.
    const std::string emptied = c.emptied ? c.emptied : "";
    EXPECT_EQ(Box(dialog.get(), "cOldPw")->text().toStdString(), emptied == "cOldPw" ? "" : c.oldPw);
    // None of these refusals empties the new password box.
    EXPECT_EQ(Box(dialog.get(), "cNewPw")->text().toStdString(), c.newPw);
    EXPECT_EQ(Box(dialog.get(), "cCnfPw")->text().toStdString(), emptied == "cCnfPw" ? "" : c.cnfPw);
    // The focus is checked only when a box was emptied.
    if (c.emptied) {
      EXPECT_EQ(QApplication::focusWidget(), Box(dialog.get(), c.emptied));
    }
  }
  // Nothing at all happened to the table beyond the changes undone above.
  EXPECT_EQ(StoredPassword("hong"), "Hong!2024");
}

// The text goes in as input method commits. The second change must match on the same Korean text,
// which shows it was stored and compared without loss.
TEST_F(PasswordDialogTest, AKoreanPasswordIsStoredAndCheckedAsTyped) {
  auto dialog = Open("hong");
  Type(dialog.get(), "cOldPw", "Hong!2024");
  Commit(dialog.get(), "cNewPw", QStringLiteral("새암호 똠"));
  Commit(dialog.get(), "cCnfPw", QStringLiteral("새암호 똠"));
  Click(dialog.get(), "btnChange");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, kChanged);
  EXPECT_EQ(StoredPassword("hong"), "새암호 똠");

  // The next change must be given the Korean password as the old one.
  boxes.boxes.clear();
  // A newly built dialog, like the next time the user opens it; the first one closed on success.
  auto next = Open("hong");
  Commit(next.get(), "cOldPw", QStringLiteral("새암호 똠"));
  Type(next.get(), "cNewPw", "back");
  Type(next.get(), "cCnfPw", "back");
  Click(next.get(), "btnChange");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, kChanged);
  EXPECT_EQ(StoredPassword("hong"), "back");
}

// The password column keeps the Korean code page: a character it cannot hold would be stored
// as "?" and the password would silently lose strength (and no longer match what was typed).
// Such a password is refused before anything is written; what the code page holds goes through.
struct CodePageCase {
  // What SCOPED_TRACE shows for the case.
  const char* what;
  QString newPw;
  // True when the dialog must refuse before writing; false when the text must be stored as given.
  bool refused;
};

// The same text goes into both new boxes, so a mismatch cannot be why a case is refused. The
// question mark case shows that a typed "?" is not refused.
const CodePageCase kCodePageCases[] = {
    {"an emoji", QStringLiteral("Fresh😀1"), true},
    {"a Latin letter the code page lacks (U+00E9)", QStringLiteral("café#1"), true},
    {"a rare ideograph (U+4E02)", QStringLiteral("암호丂1"), true},
    {"an ideograph outside the basic plane (U+20000)", QStringLiteral("x\U00020000y"), true},
    {"one bad character among Korean syllables", QStringLiteral("똠햏😀한글"), true},
    {"Korean syllables the code page holds", QStringLiteral("새암호 똠햏"), false},
    {"a question mark typed as such", QStringLiteral("물음표?"), false},
};

TEST_F(PasswordDialogTest, CharactersTheColumnCannotHoldAreRefused) {
  for (const CodePageCase& c : kCodePageCases) {
    SCOPED_TRACE(c.what);
    boxes.boxes.clear();
    // The whole table is snapshotted, because a refusal must write nothing to any row.
    const Rows before = db.server().QuerySql("SELECT * FROM TCFUSER ORDER BY emp_code");

    auto dialog = Open("hong");
    Type(dialog.get(), "cOldPw", "Hong!2024");
    Commit(dialog.get(), "cNewPw", c.newPw);
    Commit(dialog.get(), "cCnfPw", c.newPw);
    // This proves the box holds every committed character, so any refusal comes from the dialog's
    // check and not from the box dropping text.
    ASSERT_EQ(Box(dialog.get(), "cNewPw")->text(), c.newPw);
    Click(dialog.get(), "btnChange");

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_FALSE(run.DbRecordset) << "the recordset is released";
    if (!c.refused) {
      EXPECT_EQ(boxes.boxes[0].text, kChanged);
      EXPECT_EQ(StoredPassword("hong"), c.newPw.toStdString());
      // A passing case changed hong, so the original password is put back for the next case.
      db.server().ExecSql(
          "UPDATE TCFUSER SET password = 'Hong!2024', up_scode = NULL, up_date = NULL "
          "WHERE emp_code = 'hong'");
      continue;
    }
    // The refusal uses its own message, not the general write-failure text.
    EXPECT_EQ(boxes.boxes[0].text, kBadCharacter);
    EXPECT_EQ(boxes.boxes[0].title, "에러");
    EXPECT_EQ(boxes.boxes[0].icon, tq::MsgIcon::Exclamation);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(db.server().QuerySql("SELECT * FROM TCFUSER ORDER BY emp_code"), before) << "nothing written";
    // Both new boxes hold the refused text, so both are emptied; the old password stays.
    EXPECT_EQ(Box(dialog.get(), "cOldPw")->text(), "Hong!2024");
    EXPECT_EQ(Box(dialog.get(), "cNewPw")->text(), "");
    EXPECT_EQ(Box(dialog.get(), "cCnfPw")->text(), "");
    // After both new boxes are emptied, the focus goes to the first of them.
    EXPECT_EQ(QApplication::focusWidget(), Box(dialog.get(), "cNewPw"));
  }
  EXPECT_EQ(StoredPassword("hong"), "Hong!2024");
}

// ---- Failures of the database ---------------------------------------------------------------

TEST_F(PasswordDialogTest, ServerLostAfterOpeningGivesTheFailureMessageAndTheDialogStays) {
  // The connection was open when the dialog was shown. It is lost only before the press, so the
  // failure comes from the change itself.
  auto dialog = Open("hong");
  Type(dialog.get(), "cOldPw", "Hong!2024");
  Type(dialog.get(), "cNewPw", "Fresh#1");
  Type(dialog.get(), "cCnfPw", "Fresh#1");
  // Stopping the server here makes the press fail partway through the database work.
  db.server().Stop();
  Click(dialog.get(), "btnChange");

  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, kFailed);
  EXPECT_EQ(boxes.boxes[0].title, "에러");
  EXPECT_EQ(boxes.boxes[0].icon, tq::MsgIcon::Exclamation);
  EXPECT_TRUE(dialog->isVisible());
  // A write failure empties no box, so the user can press again without retyping.
  EXPECT_EQ(Box(dialog.get(), "cOldPw")->text(), "Hong!2024");
  EXPECT_EQ(Box(dialog.get(), "cNewPw")->text(), "Fresh#1");
  EXPECT_EQ(Box(dialog.get(), "cCnfPw")->text(), "Fresh#1");
  EXPECT_FALSE(run.DbRecordset);
  EXPECT_EQ(StoredPassword("hong"), "Hong!2024");
}

// The old password check passes, so only the update is refused, by the trigger.
TEST_F(PasswordDialogTest, AnUpdateTheServerRefusesGivesTheFailureMessageAndTheDialogStays) {
  // The check passes; the server then refuses the write.
  db.server().ExecSql(
      "CREATE TRIGGER refuse_password BEFORE UPDATE ON TCFUSER BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The dialog is opened after the trigger exists, so the first press meets it.
  auto dialog = Open("hong");
  Type(dialog.get(), "cOldPw", "Hong!2024");
  Type(dialog.get(), "cNewPw", "Fresh#1");
  Type(dialog.get(), "cCnfPw", "Fresh#1");
  Click(dialog.get(), "btnChange");

  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, kFailed);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(StoredPassword("hong"), "Hong!2024");

  // Nothing is kept from the failure: once the server takes writes again, the same press works.
  db.server().ExecSql("DROP TRIGGER refuse_password");
  boxes.boxes.clear();
  // The same dialog and the same box texts are used. This works only because the failed press
  // emptied nothing and left no recordset.
  Click(dialog.get(), "btnChange");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, kChanged);
  EXPECT_EQ(StoredPassword("hong"), "Fresh#1");
}

// ---- Window, keys, exit ---------------------------------------------------------------------

TEST_F(PasswordDialogTest, WindowHasItsControlsAtTheirPlaces) {
  // Checks the frame, the control places, the captions and the password masking of a newly opened
  // dialog.
  auto dialog = Open("hong");
  // Returns the panel that holds the controls; null stops the test before the place checks.
  TQOcx::xPanel* panel = dialogs_test::ExpectDialogFrame(dialog.get(), 3585, 2220, "암호변경");
  ASSERT_NE(panel, nullptr);
  dialogs_test::ExpectPlaces(panel, {
                                        {"cOldPw", QRect(101, 24, 127, 23)},
                                        {"cNewPw", QRect(101, 51, 127, 23)},
                                        {"cCnfPw", QRect(101, 78, 127, 23)},
                                        {"btnChange", QRect(15, 109, 101, 28)},
                                        {"btnExit", QRect(120, 109, 101, 28)},
                                        {"lTitle1", QRect(10, 24, 87, 21)},
                                        {"lTitle2", QRect(10, 51, 87, 21)},
                                        {"lTitle3", QRect(10, 78, 87, 21)},
                                    });
  auto* t1 = dialog->findChild<TQOcx::lTitle*>("lTitle1");
  EXPECT_EQ(t1->caption(), "기 존 암 호");
  EXPECT_EQ(t1->colortype(), 3);
  EXPECT_EQ(dialog->findChild<TQOcx::lTitle*>("lTitle2")->caption(), "신 규 암 호");
  EXPECT_EQ(dialog->findChild<TQOcx::lTitle*>("lTitle3")->caption(), "암 호 확 인");
  dialogs_test::ExpectChangeAndExitButtons(dialog.get());

  // Each box masks its text with '*' and opens empty.
  for (const char* name : {"cOldPw", "cNewPw", "cCnfPw"}) {
    QLineEdit* box = Box(dialog.get(), name);
    EXPECT_EQ(box->echoMode(), QLineEdit::Password) << name;
    EXPECT_EQ(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), int('*')) << name;
    EXPECT_EQ(box->text(), "") << name;
  }

  // The focus starts in the old password and Tab walks the boxes, then the buttons.
  EXPECT_EQ(QApplication::focusWidget(), Box(dialog.get(), "cOldPw"));
  QStringList order;
  // Five Tab presses visit the five controls once; after the fifth the focus is back on cOldPw.
  for (int i = 0; i < 5; ++i) {
    order << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(order, QStringList({"cOldPw", "cNewPw", "cCnfPw", "btnChange", "btnExit"}));
  EXPECT_EQ(QApplication::focusWidget(), Box(dialog.get(), "cOldPw"));
}

// With all boxes filled, these keys must neither save, close the dialog, nor show a box.
TEST_F(PasswordDialogTest, EnterAndEscapeInAnyBoxDoNothing) {
  auto dialog = Open("hong");
  Type(dialog.get(), "cOldPw", "Hong!2024");
  Type(dialog.get(), "cNewPw", "Fresh#1");
  Type(dialog.get(), "cCnfPw", "Fresh#1");
  // Every box gets Return, Enter and Escape, because each box could bind them on its own.
  for (const char* name : {"cOldPw", "cNewPw", "cCnfPw"}) {
    QTest::keyClick(Box(dialog.get(), name), Qt::Key_Return);
    QTest::keyClick(Box(dialog.get(), name), Qt::Key_Enter);
    QTest::keyClick(Box(dialog.get(), name), Qt::Key_Escape);
  }
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(StoredPassword("hong"), "Hong!2024");
}

// Exit closes the dialog as rejected without any check or write, even with valid input typed.
TEST_F(PasswordDialogTest, ExitWritesNothingAndTheNextOpeningStartsEmpty) {
  auto dialog = Open("hong");
  Type(dialog.get(), "cOldPw", "Hong!2024");
  Type(dialog.get(), "cNewPw", "Fresh#1");
  Type(dialog.get(), "cCnfPw", "Fresh#1");
  Click(dialog.get(), "btnExit");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(StoredPassword("hong"), "Hong!2024");

  // A new dialog must not keep what was typed in the closed one.
  auto again = Open("hong");
  for (const char* name : {"cOldPw", "cNewPw", "cCnfPw"}) EXPECT_EQ(Box(again.get(), name)->text(), "") << name;
}

}  // namespace
