// The start of the program as far as the start-up window reaches, for tests with real processes:
// the single-instance check, frmInit with the real downloader and launcher, and a stand-in for
// the login window. Its restart starts this same executable, with no argument, as the program's
// does. Everything it needs comes from the machine root (TQ_MACHINE_ROOT): the download location
// in the key store, the program folder <root>/program, and the report file <root>/report.txt,
// where every copy appends "<pid> <what>".
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <fstream>
#include <string>

#include "platform/Downloader.h"
#include "platform/MachineRoot.h"
#include "platform/Paths.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessLauncher.h"
#include "platform/SingleInstance.h"
#include "startup/frmInit.h"

namespace {

// One line a report, appended whole (the copies write one after another, never at once).
void Report(const std::string& line) {
  std::ofstream(tq::NativePath(tq::JoinPath(tq::MachineRoot(), "report.txt")), std::ios::app)
      << QCoreApplication::applicationPid() << " " << line << "\n";
}

class ReportingBoxes : public tq::MessageBoxService {
 public:
  tq::MsgAnswer Show(std::string_view text, std::string_view, tq::MsgIcon, tq::MsgButtons,
                     tq::MsgAnswer answer) override {
    Report("box " + std::string(text));
    return answer;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  auto lock = tq::SingleInstance::Acquire(tq::gui::DisplayNameForLock());
  if (!lock) {
    Report("refused");
    return 0;
  }

  tq::PlatformServices services;
  services.messages = std::make_unique<ReportingBoxes>();
  services.downloaders = tq::MakeDownloaderFactory();
  services.launcher = tq::MakeProcessLauncher();
  services.programFolder = tq::JoinPath(tq::MachineRoot(), "program");
  services.executablePath = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString();
  if (services.executablePath.empty()) return 2;

  QLabel login(QStringLiteral("login"));
  login.setObjectName(QStringLiteral("frmLogin"));
  auto* init = new frmInit(services, lock.get());
  QObject::connect(init, &frmInit::handOver, [&] {
    init->deleteLater();
    login.show();
    Report(std::string("login ") + (lock->Inherited() ? "inherited" : "own"));
  });
  QObject::connect(init, &frmInit::restartStarted, [&] {
    Report("restarted");
    app.quit();
  });
  QObject::connect(init, &frmInit::startupFailed, [&] {
    Report("failed");
    app.exit(1);
  });
  init->show();
  return app.exec();
}
