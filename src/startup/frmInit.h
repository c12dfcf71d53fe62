#pragma once
#include <QString>
#include <QWidget>
#include <string>

class QLabel;
class QProgressBar;

namespace tq {
struct PlatformServices;
class SingleInstance;
}  // namespace tq

// The start-up window: picture, status line and progress bar while the update pass runs.
//
// The pass starts from a queued call after the window is first shown. The transfers run on a
// worker thread while the window waits in a local event loop that takes no user input, so the
// bar keeps painting and nothing can be clicked. At the end the window says what comes next:
//   handOver()       nothing changed (or no download location): the login window follows; the
//                    window stays on screen until the caller has shown the login and closes it;
//   restartStarted() a component changed and the new copy of the program was started with the
//                    single-instance lock: this copy ends (the window has hidden itself);
//   startupFailed()  a download error, a signature failure or a program that cannot start was
//                    shown in a message box: this copy ends (the window has hidden itself).
class frmInit : public QWidget {
  Q_OBJECT

 public:
  // `instance` is the lock this copy holds; it is handed to the restarted copy. May be null
  // (tests), then the restart starts the program without handing anything on.
  frmInit(tq::PlatformServices& services, tq::SingleInstance* instance, QWidget* parent = nullptr);
  ~frmInit() override;

 signals:
  void handOver();
  void restartStarted();
  void startupFailed();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void RunUpdatePass();
  void Restart();
  void Fail(const QString& text);

  tq::PlatformServices& services_;
  tq::SingleInstance* instance_;
  QLabel* SSPanel2 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* SSPanel1 = nullptr;
  QProgressBar* ProgBar = nullptr;
  bool passQueued_ = false;
};

namespace tq::gui {
// The name of the display this program shows on, for the single-instance lock: "offscreen" on
// the offscreen platform, WAYLAND_DISPLAY on Wayland, else DISPLAY. Works before and after the
// application object exists.
std::string DisplayNameForLock();
}  // namespace tq::gui
