// The program: builds the services and the run's shared state, and leads the user along the
// windows' road — start-up, sign-in, launcher — ending the program at the points the road names.
#include <QApplication>
#include <QIcon>
#include <memory>

#include "Artwork.h"
#include "app/Road.h"
#include "database/RunState.h"
#include "platform/PlatformServices.h"
#include "shell/gui/QtMessageBoxes.h"
#include "startup/SingleInstance.h"
#include "startup/frmInit.h"

int main(int argc, char** argv) {
  // A second copy on the same desktop ends at once, before any window exists.
  std::unique_ptr<tq::SingleInstance> instance = tq::SingleInstance::Acquire(tq::gui::DisplayNameForLock());
  if (!instance) return 0;

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  tq::InitArtwork();
  tq::gui::InstallKoreanTranslations();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/art/icon.png")));

  std::unique_ptr<tq::PlatformServices> services = tq::MakeLinuxPlatformServices();
  services->messages = std::make_unique<tq::gui::QtMessageBoxes>();
  tq::RunState run;

  Road road(*services, run, instance.get());
  road.Start();
  return app.exec();
}
