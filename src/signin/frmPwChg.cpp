#include "signin/frmPwChg.h"

#include <QLineEdit>
#include <string>
#include <string_view>
#include <utility>

#include "database/Database.h"
#include "look/Accessible.h"
#include "look/CapsLockHint.h"
#include "look/ShapeWindow.h"
#include "look/TQOcx.h"
#include "look/Twips.h"
#include "look/WindowLook.h"
#include "platform/Codepage.h"

using tq::gui::Px;
using tq::gui::TwipsRect;

namespace {

constexpr std::string_view kNoUserRowMessage = "데이터베이스 접근을 실패하였습니다. 다시 시도해 주십시요.";
constexpr std::string_view kWrongOldPasswordMessage = "잘못된 비밀번호 입니다. 다시 입력해 주십시요.";
constexpr std::string_view kConfirmMismatchMessage = "입력하신 암호가 일치하지 않습니다. 다시 입력해 주십시요.";
constexpr std::string_view kChangeFailedMessage = "비밀번호 변경중 에러가 발생하였습니다.";
constexpr std::string_view kChangedMessage = "비밀번호가 정상적으로 변경되었습니다.";
constexpr std::string_view kUnusableCharacterMessage =
    "새 비밀번호에 사용할 수 없는 문자가 있습니다. 다시 입력해 주십시요.";

// Blanks (code 32) off both ends; other white space is part of a password.
std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string DoubleApostrophes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string Text(const QLineEdit* box) { return box->text().toStdString(); }

// The password column is VARCHAR in the Korean code page: a character it cannot hold would be
// stored as "?", so the stored password would be weaker than the typed one and would no longer
// match it. Every character CP949 holds comes back from it unchanged (a "?" typed as such
// included), so the round trip tells the two apart.
bool CodePageHolds(const std::string& utf8) { return tq::AnsiToUtf8(tq::Utf8ToAnsi(utf8)) == utf8; }

QLineEdit* MakePasswordBox(QWidget* parent, const char* name, const QRect& geometry) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setGeometry(geometry);
  box->setEchoMode(QLineEdit::Password);
  box->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // "*"
  return box;
}

TQOcx::lTitle* MakeTitle(QWidget* parent, const char* name, const QRect& geometry, const QString& caption) {
  auto* title = new TQOcx::lTitle(parent);
  title->setObjectName(QString::fromLatin1(name));
  title->setGeometry(geometry);
  title->setCaption(caption);
  return title;
}

TQOcx::btnButton* MakeButton(QWidget* parent, const char* name, const QRect& geometry, const QString& caption,
                             int imagetype) {
  auto* button = new TQOcx::btnButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  button->setCaption(caption);
  button->setImagetype(imagetype);
  return button;
}

}  // namespace

frmPwChg::frmPwChg(tq::RunState& run, tq::MessageBoxService& messages, QWidget* parent)
    : SkinnedDialog(parent), run_(run), messages_(messages) {
  setObjectName(QStringLiteral("frmPwChg"));
  setWindowTitle(QStringLiteral("Form1"));
  tq::gui::MakeFramelessWithoutTaskbarButton(this);
  setFixedSize(Px(3585), Px(2220));
  setFont(TQOcx::DialogFont());

  xPanel1 = new TQOcx::xPanel(this);
  xPanel1->setObjectName(QStringLiteral("xPanel1"));
  xPanel1->setGeometry(TwipsRect(0, 0, 3585, 2220));
  xPanel1->setCaption(QStringLiteral("암호변경"));
  xPanel1->setBackcolor(QColor(0xE0, 0xE0, 0xE0));

  // Created in tab order.
  cOldPw = MakePasswordBox(xPanel1, "cOldPw", TwipsRect(1515, 360, 1905, 345));
  cNewPw = MakePasswordBox(xPanel1, "cNewPw", TwipsRect(1515, 765, 1905, 345));
  cCnfPw = MakePasswordBox(xPanel1, "cCnfPw", TwipsRect(1515, 1170, 1905, 345));
  btnChange = MakeButton(xPanel1, "btnChange", TwipsRect(225, 1635, 1515, 420), QStringLiteral("변   경"), 5);
  btnExit = MakeButton(xPanel1, "btnExit", TwipsRect(1800, 1635, 1515, 420), QStringLiteral("종   료"), 4);
  lTitle1 = MakeTitle(xPanel1, "lTitle1", TwipsRect(150, 360, 1305, 315), QStringLiteral("기 존 암 호"));
  lTitle1->setColortype(3);
  lTitle2 = MakeTitle(xPanel1, "lTitle2", TwipsRect(150, 765, 1305, 315), QStringLiteral("신 규 암 호"));
  lTitle3 = MakeTitle(xPanel1, "lTitle3", TwipsRect(150, 1170, 1305, 315), QStringLiteral("암 호 확 인"));

  // Named by the captions beside them for screen readers; each tells when Caps Lock is on.
  for (auto [box, title] : {std::pair{cOldPw, lTitle1}, std::pair{cNewPw, lTitle2}, std::pair{cCnfPw, lTitle3}}) {
    box->setAccessibleName(tq::gui::SpokenCaption(title->caption()));
    tq::gui::WatchCapsLock(box);
  }
  setAccessibleName(xPanel1->caption());

  setTabOrder(cOldPw, cNewPw);
  setTabOrder(cNewPw, cCnfPw);
  setTabOrder(cCnfPw, btnChange);
  setTabOrder(btnChange, btnExit);

  connect(btnChange, &TQOcx::btnButton::Click, this, &frmPwChg::btnChange_Click);
  connect(btnExit, &TQOcx::btnButton::Click, this, &frmPwChg::btnExit_Click);

  Form_Load();
  tq::gui::CentreOnScreen(this);
  cOldPw->setFocus();
}

void frmPwChg::Form_Load() {
  // Nothing else is prepared: every opening starts with three empty boxes.
  tq::gui::ShapeWindow(this);
}

bool frmPwChg::VerifyOldPassword() {
  // The shared slot holds this query's rows only while it runs; it is emptied on every way out,
  // a failing query included.
  run_.DbRecordset = std::make_unique<tq::db::Recordset>();
  struct ReleaseRecordset {
    tq::RunState& run;
    ~ReleaseRecordset() { run.DbRecordset.reset(); }
  } release{run_};

  // The user's own code, with its apostrophes doubled so it can only ever be a literal.
  const std::string sql =
      "SELECT * FROM TCFUSER WHERE emp_code = '" + DoubleApostrophes(TrimBlanks(run_.CurrentUserCode)) + "'";
  tq::db::Recordset& rs = *run_.DbRecordset;
  rs.Open(sql, run_.Connection(), tq::db::kCursorKeyset, tq::db::kLockReadOnly, tq::db::kOptionsUnspecified);

  if (rs.Eof()) {
    messages_.Show(kNoUserRowMessage, tq::kTitleError, tq::MsgIcon::Exclamation);
    return false;
  }

  // Both sides trimmed, letter case kept; a NULL password matches nothing.
  const std::optional<std::string> stored = rs.Fields("Password");
  if (!stored || TrimBlanks(*stored) != TrimBlanks(Text(cOldPw))) {
    messages_.Show(kWrongOldPasswordMessage, tq::kTitleError, tq::MsgIcon::Exclamation);
    cOldPw->clear();
    cOldPw->setFocus();
    return false;
  }

  if (TrimBlanks(Text(cNewPw)) != TrimBlanks(Text(cCnfPw))) {
    messages_.Show(kConfirmMismatchMessage, tq::kTitleError, tq::MsgIcon::Exclamation);
    cCnfPw->clear();
    cCnfPw->setFocus();
    return false;
  }

  // Refused before anything is written; both boxes hold the refused text, so both are emptied.
  if (!CodePageHolds(Text(cNewPw))) {
    messages_.Show(kUnusableCharacterMessage, tq::kTitleError, tq::MsgIcon::Exclamation);
    cNewPw->clear();
    cCnfPw->clear();
    cNewPw->setFocus();
    return false;
  }
  return true;
}

void frmPwChg::btnChange_Click() {
  try {
    if (!VerifyOldPassword()) return;

    // SqlQuote trims the value and doubles its apostrophes, so whatever the password holds the
    // statement changes the signed-in user's own row and nothing else.
    const std::string& code = run_.CurrentUserCode;
    const std::string sql = "UPDATE TCFUSER Set Password =" + tq::SqlQuote(Text(cNewPw)) + "," + "\n" +
                            "up_scode = " + tq::SqlQuote(code) + "," + "\n" + "up_date = GETDATE() " + "\n" +
                            "WHERE emp_code =" + tq::SqlQuote(code);
    run_.Connection().Execute(sql);

    messages_.Show(kChangedMessage, tq::kTitleNotice, tq::MsgIcon::Information);
    accept();
  } catch (...) {
    // A failing query, a lost connection: the dialog stays with its text, nothing is retried.
    messages_.Show(kChangeFailedMessage, tq::kTitleError, tq::MsgIcon::Exclamation);
  }
}

void frmPwChg::btnExit_Click() { reject(); }
