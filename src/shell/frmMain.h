#pragma once
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

class QLabel;
namespace tq::gui {
class PictureButton;
}

namespace tq {
struct PlatformServices;
struct RunState;
}  // namespace tq

// The launcher: a narrow strip docked at the top right of the screen with the signed-in user and
// eight picture entries. After every entry it hides; the tray icon brings it back.
class frmMain : public QWidget {
  Q_OBJECT

 public:
  frmMain(tq::PlatformServices& services, tq::RunState& run, QWidget* parent = nullptr);
  ~frmMain() override;

  // The load sequence: registers the data source, places the window and its pictures, fills the
  // user labels and asks for the tray form (showTrayForm). Called once, before the first show.
  void Load();

  // Gives every entry its normal picture again if one is highlighted.
  void sbgBtnInit();
  // Runs entry `index` (0..7), then hides the launcher.
  void ImgMnu_Click(int index);
  // Asks whether to end the suite; on Yes shuts it down and emits exitConfirmed.
  void sbgExitProgram();

  bool HoverActive() const { return hoverActive_; }

  // The tray form says whether its icon is up. Without an icon nothing could bring a hidden
  // launcher back, so it then stays on screen after an entry.
  void setTrayIconPresent(bool present) { trayIconPresent_ = present; }
  bool trayIconPresent() const { return trayIconPresent_; }

  // Entry names and the files fetched for entries 0..4.
  static constexpr int kEntries = 8;
  static constexpr int kPrograms = 5;
  static const char* const kProgramNames[kPrograms];
  static const char* const kProgramFiles[kPrograms];
  // Entry heights in twips (each entry lies directly below the one before).
  static constexpr std::array<int, kEntries> kEntryHeightTwips{360, 345, 360, 345, 360, 330, 360, 360};

 signals:
  // Load asks for the tray form; the program's main creates frmMenu on it.
  void showTrayForm();
  // Entries 5 and 6. Connect with Qt::DirectConnection to slots that exec() the modal dialogs, so
  // the launcher hides only after the dialog has been closed.
  void openPrinterDialog();
  void openPasswordDialog();
  // The user confirmed the exit: the data source is gone and the suite's programs are ended.
  // The receiver unloads frmMenu, then frmMain, and ends the program.
  void exitConfirmed();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void sbgFormInit();
  void HoverEntry(int index);
  void RunProgramEntry(int index);
  int EntryIndexOf(QObject* object) const;
  void MoveFocus(int step);
  void OpenHomepageEntry();

  tq::PlatformServices& services_;
  tq::RunState& run_;
  QPixmap background_;
  std::array<QPixmap, kEntries> imgLst1_;  // normal pictures
  std::array<QPixmap, kEntries> imgLst2_;  // highlighted pictures
  std::array<tq::gui::PictureButton*, kEntries> imgMnu_{};
  std::array<tq::gui::PictureButton*, 2> imgExit_{};
  QLabel* lUserId_ = nullptr;
  QLabel* lUserName_ = nullptr;
  bool hoverActive_ = false;
  bool trayIconPresent_ = false;
  bool exiting_ = false;
  QPointer<QLabel> exitPressedOn_;
  bool askingExit_ = false;
  // Carries a failure the browser opener reports later to this window's thread, while it lives.
  struct Relay;
  std::shared_ptr<Relay> relay_;
};
