#include "app/Road.h"

#include <QApplication>
#include <QIcon>
#include <memory>
#include <optional>
#include <string>

#include "Artwork.h"
#include "database/RunState.h"
#include "look/QtMessageBoxes.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessHardening.h"
#include "platform/SingleInstance.h"
#include "printing/frmPrtSet.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "signin/frmLogin.h"
#include "signin/frmPwChg.h"
#include "startup/frmInit.h"

Road::Road(tq::PlatformServices& services, tq::RunState& run, tq::SingleInstance* instance)
    : services_(services), run_(run), instance_(instance) {}

void Road::Start() {
  auto* init = new frmInit(services_, instance_);
  init->setAttribute(Qt::WA_DeleteOnClose);
  connect(init, &frmInit::handOver, this, [this, init] {
    init->close();
    ShowLogin();
  });
  // A component changed: the new copy runs with the lock; this copy ends.
  connect(init, &frmInit::restartStarted, this, [init] {
    init->close();
    QCoreApplication::exit(0);
  });
  connect(init, &frmInit::startupFailed, this, [init] {
    init->close();
    QCoreApplication::exit(1);
  });
  init->show();
}

void Road::ShowLogin() {
  // The start-up pass is over: locations that did not answer in it are asked again from now on.
  if (services_.downloaders) services_.downloaders->ForgetUnreachableLocations();
  auto* login = new frmLogin(services_, run_);
  login->setAttribute(Qt::WA_DeleteOnClose);
  // Without a connection file the login closes while it loads: nothing is left, the program ends.
  if (!login->Load()) {
    login->deleteLater();
    QCoreApplication::exit(0);
    return;
  }
  connect(login, &frmLogin::signedIn, this, [this, login] {
    login->close();
    ShowLauncher();
  });
  connect(login, &frmLogin::closed, this, [] { QCoreApplication::exit(0); });
  login->show();
  emit loginShown(login);
}

void Road::ShowLauncher() {
  launcher_ = new frmMain(services_, run_);
  connect(launcher_, &frmMain::showTrayForm, this, [this] { tray_ = new frmMenu(run_, *launcher_, this); });
  // The dialogs are modal: the entry click waits for them, so these run inside the click.
  connect(
      launcher_, &frmMain::openPrinterDialog, this,
      [this] {
        frmPrtSet dialog(*services_.printers);
        dialog.exec();
      },
      Qt::DirectConnection);
  connect(
      launcher_, &frmMain::openPasswordDialog, this,
      [this] {
        frmPwChg dialog(run_, *services_.messages);
        dialog.exec();
      },
      Qt::DirectConnection);
  // The data source is removed and the suite's programs are ended; the tray form goes (and with
  // it the icon), then the launcher, then the program.
  connect(launcher_, &frmMain::exitConfirmed, this, [this] {
    delete tray_;
    tray_ = nullptr;
    launcher_->hide();
    launcher_->deleteLater();
    QCoreApplication::exit(0);
  });
  launcher_->Load();
  launcher_->show();
}

int RunProgram(int argc, char** argv, const std::function<void(Road&)>& beforeStart) {
  // The process holds the database password: no core dump of it, no debugger of the same user.
  tq::ProtectProcessMemory();
  std::unique_ptr<tq::SingleInstance> instance = tq::SingleInstance::Acquire(tq::gui::DisplayNameForLock());
  if (!instance) return 0;

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  tq::InitArtwork();
  tq::gui::InstallKoreanTranslations();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/art/icon.png")));

  std::unique_ptr<tq::PlatformServices> services = tq::MakePlatformServices();
  services->messages = std::make_unique<tq::gui::QtMessageBoxes>();
  tq::RunState run;

  // A user outside the suite's group can read and change nothing of it: say so before anything
  // is fetched or written, and end.
  if (std::optional<std::string> group = tq::MissingSuiteGroup()) {
    services->messages->Show("이 컴퓨터에서 이 사용자는 프로그램을 사용할 수 없습니다.\n관리자에게 이 사용자를 '" +
                                 *group + "' 그룹에 넣어 달라고 요청해 주십시요.",
                             tq::kTitleError, tq::MsgIcon::Exclamation);
    return 1;
  }

  Road road(*services, run, instance.get());
  if (beforeStart) beforeStart(road);
  road.Start();
  const int exitCode = app.exec();
  // Windows closed on the way out are deleted here, while the state and services they use live.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return exitCode;
}
