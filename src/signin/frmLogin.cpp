#include "signin/frmLogin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <filesystem>
#include <optional>
#include <string>

#include "Artwork.h"
#include "database/Database.h"
#include "database/RunState.h"
#include "look/Accessible.h"
#include "look/CapsLockHint.h"
#include "look/Picture.h"
#include "look/ShapeWindow.h"
#include "look/TQOcx.h"
#include "look/Twips.h"
#include "look/WindowLook.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PlatformServices.h"
#include "platform/ProvisionedFile.h"
#include "settings/ConnectionFile.h"
#include "settings/Settings.h"

using tq::gui::TwipsRect;

namespace {

const QColor kDialogGrey(0xE0, 0xE0, 0xE0);

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// Blanks only, as the suite trims its text; tabs and other white space stay.
std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

bool IsPlainFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

// The query that reads the user's row. SqlQuote trims the ID and doubles its apostrophes, so
// the typed text can only ever be compared, never run.
std::string CredentialQuery(const std::string& userId) {
  return "SELECT  a.emp_code, a.password, a.emp_kname, b.down_loc, b.web_loc\n"
         "FROM    TCFUSER a, TCF03 b\n"
         "WHERE   a.emp_code = " +
         tq::SqlQuote(userId);
}

}  // namespace

frmLogin::frmLogin(tq::PlatformServices& services, tq::RunState& run, QWidget* parent)
    : QWidget(parent), services_(services), run_(run) {
  tq::InitArtwork();
  setObjectName(QStringLiteral("frmLogin"));
  setWindowTitle(QStringLiteral("로그인"));
  tq::gui::MakeFramelessWithoutTaskbarButton(this);
  tq::gui::TakeKeyboardWhenShown(this);
  setFont(TQOcx::DialogFont());
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kDialogGrey);
  setPalette(pal);
  setAutoFillBackground(true);
  setFixedSize(tq::gui::Px(3690), tq::gui::Px(4635));

  xPanel1_ = new TQOcx::xPanel(this);
  xPanel1_->setObjectName(QStringLiteral("xPanel1"));
  xPanel1_->setGeometry(TwipsRect(0, 0, 3690, 4635));
  xPanel1_->setCaption(QStringLiteral("Login"));
  xPanel1_->setBackcolor(kDialogGrey);

  cUserId_ = new QLineEdit(xPanel1_);
  cUserId_->setObjectName(QStringLiteral("cUserId"));
  cUserId_->setGeometry(TwipsRect(1560, 315, 1935, 345));
  cUserId_->setMaxLength(32767);  // no limit of its own beyond the text box's

  cPassword_ = new QLineEdit(xPanel1_);
  cPassword_->setObjectName(QStringLiteral("cPassword"));
  cPassword_->setGeometry(TwipsRect(1560, 735, 1935, 345));
  cPassword_->setEchoMode(QLineEdit::Password);
  cPassword_->setMaxLength(32767);
  // The password box shows "*" for every character, whatever the style's own bullet is.
  cPassword_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

  cRemember_ = new QCheckBox(QStringLiteral("사용자ID 저장"), xPanel1_);
  cRemember_->setObjectName(QStringLiteral("cRemember"));
  cRemember_->setGeometry(TwipsRect(1470, 1170, 1905, 195));
  // The style would paint the box in its own window colour; the dialog's grey is wanted. Its own
  // box (13 pixels and a margin) does not fit the 13-pixel row and lost its bottom edge: the box
  // is drawn 11 pixels high, whole inside the row.
  cRemember_->setStyleSheet(
      QStringLiteral("QCheckBox { background-color: #E0E0E0; spacing: 4px; }"
                     "QCheckBox::indicator { width: 11px; height: 11px; }"));
  cRemember_->setAutoFillBackground(true);

  btnLogin_ = new TQOcx::btnButton(xPanel1_);
  btnLogin_->setObjectName(QStringLiteral("btnLogin"));
  btnLogin_->setGeometry(TwipsRect(285, 1470, 1515, 420));
  btnLogin_->setCaption(QStringLiteral("로 그 인"));
  btnLogin_->setImagetype(5);

  btnExit_ = new TQOcx::btnButton(xPanel1_);
  btnExit_->setObjectName(QStringLiteral("btnExit"));
  btnExit_->setGeometry(TwipsRect(1860, 1470, 1515, 420));
  btnExit_->setCaption(QStringLiteral("종   료"));
  btnExit_->setImagetype(4);

  lTitle3_ = new TQOcx::lTitle(xPanel1_);
  lTitle3_->setObjectName(QStringLiteral("lTitle3"));
  lTitle3_->setGeometry(TwipsRect(225, 315, 1305, 330));
  lTitle3_->setCaption(QStringLiteral("사 용 자 I D"));

  lTitle1_ = new TQOcx::lTitle(xPanel1_);
  lTitle1_->setObjectName(QStringLiteral("lTitle1"));
  lTitle1_->setGeometry(TwipsRect(225, 735, 1305, 330));
  lTitle1_->setCaption(QStringLiteral("비 밀 번 호"));

  // The picture keeps its own size; the area is a few pixels smaller and shows it from the top left.
  Image1_ = new QLabel(xPanel1_);
  Image1_->setObjectName(QStringLiteral("Image1"));
  Image1_->setGeometry(TwipsRect(75, 2040, 3540, 2535));
  Image1_->setPixmap(tq::gui::ArtPicture(QStringLiteral(":/art/login.png")));
  Image1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Two labels 30 twips apart: the lower one in the default colour under the black one.
  Label1_ = new QLabel(QStringLiteral("version 1.0"), xPanel1_);
  Label1_->setObjectName(QStringLiteral("Label1"));
  Label1_->setGeometry(TwipsRect(2610, 4380, 915, 180));
  QPalette blackText = Label1_->palette();
  blackText.setColor(QPalette::WindowText, Qt::black);
  Label1_->setPalette(blackText);
  Label2_ = new QLabel(QStringLiteral("version 1.0"), xPanel1_);
  Label2_->setObjectName(QStringLiteral("Label2"));
  Label2_->setGeometry(TwipsRect(2610, 4410, 915, 180));
  for (QLabel* label : {Label1_, Label2_}) {
    QFont small = label->font();
    small.setPointSizeF(8);
    label->setFont(small);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Labels are opaque in the dialog's grey: the later one covers all of the earlier one but its
    // top two pixels, so the text is read once (two see-through copies 2 px apart smeared it).
    QPalette grey = label->palette();
    grey.setColor(QPalette::Window, kDialogGrey);
    label->setPalette(grey);
    label->setAutoFillBackground(true);
  }
  Label2_->raise();

  // Screen readers name the boxes by the captions beside them.
  cUserId_->setAccessibleName(tq::gui::SpokenCaption(lTitle3_->caption()));
  cPassword_->setAccessibleName(tq::gui::SpokenCaption(lTitle1_->caption()));
  Image1_->setAccessibleName(QStringLiteral("로그인 그림"));
  tq::gui::WatchCapsLock(cPassword_);

  setTabOrder(cUserId_, cPassword_);
  setTabOrder(cPassword_, cRemember_);
  setTabOrder(cRemember_, btnLogin_);
  setTabOrder(btnLogin_, btnExit_);
  cUserId_->setFocus();

  cUserId_->installEventFilter(this);
  cPassword_->installEventFilter(this);
  connect(btnLogin_, &TQOcx::btnButton::Click, this, &frmLogin::LoginAction);
  connect(btnExit_, &TQOcx::btnButton::Click, this, &QWidget::close);
  tq::gui::CentreOnScreen(this);
}

frmLogin::~frmLogin() = default;

bool frmLogin::Load() {
  tq::gui::ShapeWindow(this);
  if (std::optional<std::string> refusal = tq::ConnectionFileRefusal()) {
    // Another user's file, or one others could change: refused for everyone, never used.
    services_.messages->Show(*refusal, tq::kTitleError, tq::MsgIcon::Exclamation);
    close();
    return false;
  }
  if (IsPlainFile(tq::ConnectionFilePath())) {
    if (tq::ReadSetting(tq::REG_USERSET) == "Y") {
      cUserId_->setText(QString::fromStdString(tq::ReadSetting(tq::REG_USERID)));
      cRemember_->setCheckState(Qt::Checked);
    }
    return true;
  }
  // The workstation is not configured yet: hand over to the configuration program and end.
  StartConfigurationProgram();
  close();
  return false;
}

void frmLogin::StartConfigurationProgram() {
  const std::string program = tq::JoinPath(tq::ReadSetting(tq::REG_APPLOC), "TQCONN.EXE");
  const tq::ProvisionedRead check = tq::CheckProvisionedProgram(program, std::string());
  if (check.trust == tq::FileTrust::kOwnedByOther || check.trust == tq::FileTrust::kWritableByOthers ||
      check.trust == tq::FileTrust::kFolderNotSafe) {
    // The administrator's program, unless somebody else could have put another in its place.
    services_.messages->Show("설정 프로그램을 실행할 수 없습니다: " + program +
                                 "\n다른 사용자가 바꿀 수 있는 파일입니다. 관리자에게 문의해 주십시요.",
                             tq::kTitleError, tq::MsgIcon::Exclamation);
    return;
  }
  if (IsPlainFile(program)) {
    try {
      services_.launcher->Start({program}, tq::WindowStyle::Normal);
      tq::Log(tq::LogLevel::Warning,
              "no connection file " + tq::ConnectionFilePath() + ": started the configuration program " + program);
      return;
    } catch (const tq::StartError&) {
      // A file that is there but cannot be started is reported like a missing one.
    }
  }
  // The box the user sees is empty: the log says what is missing.
  tq::Log(tq::LogLevel::Error, "no connection file " + tq::ConnectionFilePath() +
                                   " and no configuration program to start (" + program +
                                   "): write the file with tqconnfile, or provision REG_APPLOC");
  services_.messages->Show("", tq::kTitleError, tq::MsgIcon::Exclamation, tq::MsgButtons::Ok, tq::MsgAnswer::Ok);
}

bool frmLogin::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) {
    // The remembered user starts with the password. Coming back from a message box of our own is
    // no new activation: the focus stays where the refusal put it.
    if (returningFromMessage_)
      returningFromMessage_ = false;
    else if (!TrimBlanks(ToUtf8(cUserId_->text())).empty())
      cPassword_->setFocus(Qt::ActiveWindowFocusReason);
  }
  return QWidget::event(event);
}

bool frmLogin::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && watched == cUserId_) {
      focusNextChild();
      return true;  // swallowed
    }
    if (enter && watched == cPassword_) {
      LoginAction();
      return false;  // the key goes on to the box
    }
  }
  return QWidget::eventFilter(watched, event);
}

void frmLogin::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (!succeeded_ && !closedSignalled_) {
    closedSignalled_ = true;
    emit closed();
  }
}

void frmLogin::LoginAction() {
  // Both choices are stored before anything is checked, as typed.
  tq::WriteSetting(tq::REG_USERID, ToUtf8(cUserId_->text()));
  tq::WriteSetting(tq::REG_USERSET, cRemember_->checkState() != Qt::Unchecked ? "Y" : "N");
  returningFromMessage_ = true;  // OpenDatabase shows its message when it answers false
  if (!tq::OpenDatabase(run_, *services_.messages)) return;
  returningFromMessage_ = false;
  if (!CheckCredentials(cUserId_, cPassword_)) return;
  succeeded_ = true;
  close();
  emit signedIn();
}

bool frmLogin::CheckCredentials(QLineEdit* userIdBox, QLineEdit* passwordBox) {
  auto& messages = *services_.messages;
  auto fail = [&](std::string_view text, QLineEdit* focus) {
    run_.DbRecordset.reset();
    returningFromMessage_ = true;
    messages.Show(text, tq::kTitleError, tq::MsgIcon::Exclamation, tq::MsgButtons::Ok, tq::MsgAnswer::Ok);
    if (focus) focus->setFocus(Qt::OtherFocusReason);
    return false;
  };

  run_.DbRecordset = std::make_unique<tq::db::Recordset>();
  std::optional<std::string> code, password, name, web;
  try {
    run_.DbRecordset->Open(CredentialQuery(ToUtf8(userIdBox->text())), run_.Connection(), tq::db::kCursorKeyset,
                           tq::db::kLockReadOnly, tq::db::kOptionsUnspecified);
    if (run_.DbRecordset->Eof() || run_.DbRecordset->Bof()) return fail(tq::kUnknownUserMessage, userIdBox);
    password = run_.DbRecordset->Fields("password");
    code = run_.DbRecordset->Fields("emp_code");
    name = run_.DbRecordset->Fields("emp_kname");
    web = run_.DbRecordset->Fields("web_loc");
  } catch (const tq::db::DbError&) {
    return fail(tq::kLoginQueryFailedMessage, nullptr);
  }
  // Compared exactly: letter case and blanks count, and a missing password never matches.
  if (!password || *password != ToUtf8(passwordBox->text())) return fail(tq::kWrongPasswordMessage, passwordBox);
  if (!code || !name || !web) return fail(tq::kLoginUserRecordBrokenMessage, nullptr);

  run_.CurrentUserCode = TrimBlanks(*code);
  run_.CurrentUserName = TrimBlanks(*name);
  tq::WriteSetting(tq::REG_USERNAME, run_.CurrentUserName);
  tq::WriteSetting(tq::REG_HOMEPAGE, TrimBlanks(*web));
  run_.DbRecordset.reset();
  return true;
}
