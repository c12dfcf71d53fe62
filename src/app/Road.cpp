#include "app/Road.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Artwork.h"
#include "app/CommandLine.h"
#include "database/RunState.h"
#include "look/Picture.h"
#include "look/QtMessageBoxes.h"
#include "platform/Log.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessHardening.h"
#include "platform/SingleInstance.h"
#include "printing/frmPrtSet.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "signin/frmLogin.h"
#include "signin/frmPwChg.h"
#include "startup/WorkstationCheck.h"
#include "startup/frmInit.h"

namespace {

// Every end of the program leaves a line saying why, for whoever is asked later why it stopped.
void EndProgram(int code, std::string_view why) {
  tq::Log(code == 0 ? tq::LogLevel::Info : tq::LogLevel::Warning,
          "the program ends (exit code " + std::to_string(code) + "): " + std::string(why));
  QCoreApplication::exit(code);
}

// Qt's own messages (a display it cannot open, a plugin it cannot load) go to the same log, in
// the same one-line form.
void ForwardQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const tq::LogLevel level = type == QtWarningMsg                          ? tq::LogLevel::Warning
                             : type == QtCriticalMsg || type == QtFatalMsg ? tq::LogLevel::Error
                                                                           : tq::LogLevel::Info;
  const std::string_view category = context.category ? context.category : "";
  const std::string prefix = category.empty() || category == "default" ? std::string() : std::string(category) + ": ";
  tq::Log(level, prefix + message.toStdString());
}

// The administrator's check: the core's items over the program's own services, one line each on
// the standard output, before anything needs a display. Exit 0 when every item holds.
int RunWorkstationCheck() {
  std::unique_ptr<tq::PlatformServices> services = tq::MakePlatformServices();
  int problems = 0;
  for (const tq::CheckItem& item : tq::CheckWorkstation(*services)) {
    std::fputs((tq::CheckLine(item) + "\n").c_str(), stdout);
    std::fflush(stdout);
    if (!item.ok) ++problems;
  }
  std::fputs(problems == 0 ? "모두 확인했습니다.\n" : ("문제가 " + std::to_string(problems) + "개 있습니다.\n").c_str(),
             stdout);
  return problems == 0 ? 0 : 1;
}

}  // namespace

Road::Road(tq::PlatformServices& services, tq::RunState& run, tq::SingleInstance* instance)
    : services_(services), run_(run), instance_(instance) {}

void Road::Start() {
  auto* init = new frmInit(services_, instance_);
  init->setAttribute(Qt::WA_DeleteOnClose);
  // The login is shown before the start-up window closes, so the program keeps the foreground
  // from one window to the next (a window manager or Windows would otherwise give it elsewhere
  // in between, and the login would come up without the keyboard).
  connect(init, &frmInit::handOver, this, [this, init] {
    ShowLogin();
    init->close();
  });
  // A component changed: the new copy runs with the lock; this copy ends.
  connect(init, &frmInit::restartStarted, this, [init] {
    init->close();
    EndProgram(0, "a component changed; the new copy was started and runs on");
  });
  connect(init, &frmInit::startupFailed, this, [init] {
    init->close();
    EndProgram(1, "the start-up failed (the message above says why)");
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
    EndProgram(0, "the login closed while loading: the connection file is missing or refused");
    return;
  }
  connect(login, &frmLogin::signedIn, this, [this, login] {
    login->close();
    ShowLauncher();
  });
  connect(login, &frmLogin::closed, this, [] { EndProgram(0, "the login window was closed"); });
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
    EndProgram(0, "the user confirmed the exit");
  });
  launcher_->Load();
  launcher_->show();
}

int RunProgram(int argc, char** argv, const std::function<void(Road&)>& beforeStart) {
  // The process holds the database password: no core dump of it, no debugger of the same user.
  tq::ProtectProcessMemory();
  // Asked for help or the version: answered before anything needs a display.
  const CommandLineAction action = ReadCommandLine(argc, argv);
  if (action != CommandLineAction::Run) tq::UseParentConsole();
  switch (action) {
    case CommandLineAction::Help:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case CommandLineAction::Version:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandLineAction::Check:
      return RunWorkstationCheck();
    case CommandLineAction::Run:
      break;
  }
  // Qt would abort without a word the administrator can act on.
  if (std::optional<std::string> missing = MissingDisplay(argc, argv)) {
    tq::Log(tq::LogLevel::Error, *missing);
    return 1;
  }
  const std::string display = tq::gui::DisplayNameForLock();
  std::unique_ptr<tq::SingleInstance> instance = tq::SingleInstance::Acquire(display);
  if (!instance) {
    tq::Log(tq::LogLevel::Info, "the program already runs for this user on the display " + display +
                                    ": the running copy stays, this start ends");
    return 0;
  }

  qInstallMessageHandler(ForwardQtMessage);
  QApplication app(argc, argv);
  // Qt took its own arguments out of argv; whatever is left is not the program's.
  if (argc > 1) {
    tq::Log(tq::LogLevel::Error, std::string("unknown argument: ") + argv[1]);
    tq::UseParentConsole();
    std::fputs(UsageText().c_str(), stderr);
    return 2;
  }
  QApplication::setQuitOnLastWindowClosed(false);
  tq::InitArtwork();
  tq::gui::InstallKoreanTranslations();
  QApplication::setWindowIcon(tq::gui::AppIcon());

  std::unique_ptr<tq::PlatformServices> services = tq::MakePlatformServices();
  services->messages = std::make_unique<tq::gui::QtMessageBoxes>();
  tq::RunState run;

  // A user outside the suite's group can read and change nothing of it: say so before anything
  // is fetched or written, and end.
  if (std::optional<std::string> group = tq::MissingSuiteGroup()) {
    services->messages->Show("이 컴퓨터에서 이 사용자는 프로그램을 사용할 수 없습니다.\n관리자에게 이 사용자를 '" +
                                 *group + "' 그룹에 넣어 달라고 요청해 주십시요.",
                             tq::kTitleError, tq::MsgIcon::Exclamation);
    tq::Log(tq::LogLevel::Warning, "the program ends (exit code 1): the user is not in the group " + *group);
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
