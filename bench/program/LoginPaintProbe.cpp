// The real program's road up to the login window, ending the moment that window is first
// painted: it prints CLOCK_MONOTONIC at that paint (nanoseconds) and exits. Run with REG_HTTPLOC
// empty, so the start-up window hands over at once.
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <memory>

#include "Artwork.h"
#include "PaintWatch.h"
#include "app/Road.h"
#include "database/RunState.h"
#include "platform/PlatformServices.h"
#include "shell/gui/QtMessageBoxes.h"
#include "startup/SingleInstance.h"
#include "startup/frmInit.h"

int main(int argc, char** argv) {
  std::unique_ptr<tq::SingleInstance> instance = tq::SingleInstance::Acquire(tq::gui::DisplayNameForLock());
  if (!instance) return 3;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  tq::InitArtwork();
  tq::gui::InstallKoreanTranslations();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/art/icon.png")));
  std::unique_ptr<tq::PlatformServices> services = tq::MakeLinuxPlatformServices();
  services->messages = std::make_unique<tq::gui::QtMessageBoxes>();
  tq::RunState run;

  Road road(*services, run, instance.get());
  QObject::connect(&road, &Road::loginShown, [](QWidget* login) { WatchFirstPaint(login); });
  road.Start();
  return app.exec();
}
