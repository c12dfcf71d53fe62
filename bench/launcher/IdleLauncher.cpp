// The launcher after sign-in, left idle: loaded, docked, tray icon up, on screen. Prints its
// resident memory (VmRSS, kB) on one line and ends.
#include <QApplication>
#include <QTest>

#include "ResidentMemory.h"
#include "database/RunState.h"
#include "platform/Downloader.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessLauncher.h"
#include "platform/ProcessTable.h"
#include "settings/Settings.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "support/ConnectionFileWriter.h"
#include "support/RecordingMessageBoxes.h"
#include "support/TempMachineRoot.h"

int main(int argc, char** argv) {
  TempMachineRoot root;
  tqtest::WriteConnectionFile({"1", "dbhost01", "tqapp", "pw1234", "TQSUITE"});
  tq::WriteSetting(tq::REG_USERNAME, "홍길동");

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  tq::PlatformServices services;
  services.messages = std::make_unique<RecordingMessageBoxes>();
  services.launcher = tq::MakeProcessLauncher();
  services.downloaders = tq::MakeDownloaderFactory();
  services.processes = tq::MakeProcessTable();
  services.windows = tq::MakeWindowActivator();
  tq::RunState run;
  run.CurrentUserCode = "hong";
  run.CurrentUserName = "홍길동";

  frmMain launcher(services, run);
  std::unique_ptr<frmMenu> menu;
  QObject::connect(&launcher, &frmMain::showTrayForm, [&] { menu = std::make_unique<frmMenu>(run, launcher); });
  launcher.Load();
  launcher.show();
  if (!QTest::qWaitForWindowExposed(&launcher)) return 1;
  // Idle: let the first paints and the tray's embedding settle.
  QTest::qWait(500);
  benchlauncher::PrintResidentKb();
  return 0;
}
