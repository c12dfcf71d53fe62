#pragma once
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <string>
#include <string_view>

class frmMain;

namespace tq {
struct RunState;

// The tray icon's tip: the stored user name trimmed of blanks, then " 로그인중", cut at a
// character boundary so that its CP949 form fits the tip field (63 bytes and the NUL).
inline constexpr size_t kTrayTipBytes = 64;
std::string TrayTipText(std::string_view storedUserName);

// What a tray report means, as the launcher's mouse handler sees it.
inline constexpr int kTrayLeftButtonUp = 514;
inline constexpr int kTrayRightButtonUp = 517;
int TrayMessageOf(QSystemTrayIcon::ActivationReason reason);
}  // namespace tq

// The tray form: it only owns the program's icon in the tray (TrayIcon). Clicks on the icon show
// or hide the launcher. The form needs no window of its own, so it never maps one. Creating it
// puts the icon up; destroying it takes the icon away.
class frmMenu : public QObject {
  Q_OBJECT

 public:
  frmMenu(tq::RunState& run, frmMain& launcher, QObject* parent = nullptr);
  ~frmMenu() override;

  QSystemTrayIcon* TrayIcon() const { return trayIcon_; }

  // A decoded tray report: 514 left button released, 517 right button released; others do
  // nothing.
  void TrayMessage(int message);
  int lastMessage() const { return lastMessage_; }

 private:
  void ShowLauncher();

  tq::RunState& run_;
  QPointer<frmMain> launcher_;  // the program may unload the launcher first
  QSystemTrayIcon* trayIcon_ = nullptr;
  int lastMessage_ = 0;
  bool busy_ = false;
};
