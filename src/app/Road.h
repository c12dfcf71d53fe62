#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

namespace tq {
struct PlatformServices;
struct RunState;
class SingleInstance;
}  // namespace tq
class frmMain;
class frmMenu;

// The road between the windows: start-up, sign-in, launcher with its tray and dialogs, exit.
// Windows never construct one another: each says what happened through a signal, and the road
// shows what comes next and ends the program at the points the road names (exit code 0; 1 when
// the start-up failed and said so).
class Road : public QObject {
  Q_OBJECT

 public:
  Road(tq::PlatformServices& services, tq::RunState& run, tq::SingleInstance* instance);
  void Start();

 signals:
  // The login window is on screen (shown, not yet necessarily painted).
  void loginShown(QWidget* login);

 private:
  void ShowLogin();
  void ShowLauncher();

  tq::PlatformServices& services_;
  tq::RunState& run_;
  tq::SingleInstance* instance_;
  QPointer<frmMain> launcher_;
  frmMenu* tray_ = nullptr;
};

// The program: takes the single-instance lock (a second copy ends at once, before any window
// exists), builds the application, the platform services and the run's state, and walks the road
// until the program ends. `beforeStart` may watch the road (the start-up benchmark does).
int RunProgram(int argc, char** argv, const std::function<void(Road&)>& beforeStart = {});
