#pragma once
#include <QWidget>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace TQOcx {
class btnButton;
class lTitle;
class xPanel;
}  // namespace TQOcx

namespace tq {
struct PlatformServices;
struct RunState;

// What the login shows when the credential query itself fails (a database error while the
// user's row is read), and when the row found lacks its code, name or web address. Neither
// signs the user in; the window stays open for another attempt.
inline constexpr std::string_view kLoginQueryFailedMessage =
    "사용자 정보를 확인하는 중에 오류가 발생했습니다.\n잠시 후 다시 시도해 주십시요.";
inline constexpr std::string_view kLoginUserRecordBrokenMessage =
    "사용자 정보가 올바르지 않습니다.\n관리자에게 문의해 주십시요.";
inline constexpr std::string_view kUnknownUserMessage = "잘못된 사용자 아이디 입니다. 다시 입력해 주십시요.";
inline constexpr std::string_view kWrongPasswordMessage = "잘못된 비밀번호 입니다. 다시 입력해 주십시요.";
}  // namespace tq

// The login window: checks that the workstation is configured, offers the remembered user ID
// and signs the user in against the user table. It says what happened through its signals; the
// program decides what comes next.
class frmLogin : public QWidget {
  Q_OBJECT

 public:
  frmLogin(tq::PlatformServices& services, tq::RunState& run, QWidget* parent = nullptr);
  ~frmLogin() override;

  // The loading steps, run once before the window is first shown. False when the workstation has
  // no connection file: the configuration program was started (or the empty error box shown),
  // the window is closed and closed() has been emitted; it must not be shown then.
  bool Load();

 signals:
  // The user signed in; the window has closed itself. CurrentUserCode/CurrentUserName are set.
  void signedIn();
  // The window closed without a sign-in (the exit button, or no connection file at load).
  void closed();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void LoginAction();
  bool CheckCredentials(QLineEdit* userIdBox, QLineEdit* passwordBox);
  void StartConfigurationProgram();

  tq::PlatformServices& services_;
  tq::RunState& run_;
  TQOcx::xPanel* xPanel1_;
  QLineEdit* cUserId_;
  QLineEdit* cPassword_;
  QCheckBox* cRemember_;
  TQOcx::btnButton* btnLogin_;
  TQOcx::btnButton* btnExit_;
  TQOcx::lTitle* lTitle3_;
  TQOcx::lTitle* lTitle1_;
  QLabel* Image1_;
  QLabel* Label1_;
  QLabel* Label2_;
  bool succeeded_ = false;
  bool closedSignalled_ = false;
  bool returningFromMessage_ = false;
};
