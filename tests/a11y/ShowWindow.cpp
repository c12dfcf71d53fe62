// Shows one of the program's windows on its own, for the screen-reader test (a11y_test.py) to
// read over AT-SPI: `tq_a11y_show login|launcher|pwchg|prtset|errorbox`. It prints "ready" once
// the window is on screen and ends when its standard input closes.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "database/RunState.h"
#include "look/QtMessageBoxes.h"
#include "platform/PlatformServices.h"
#include "printing/frmPrtSet.h"
#include "settings/Settings.h"
#include "shell/frmMain.h"
#include "signin/frmLogin.h"
#include "signin/frmPwChg.h"
#include "support/ConnectionFileWriter.h"
#include "support/TempMachineRoot.h"

namespace {

class TwoPrinters : public tq::PrinterList {
 public:
  std::vector<tq::PrinterInfo> InstalledPrinters() override {
    return {{"사무실-레이저", "socket://127.0.0.1:9100", "Generic PCL Laser"},
            {"영수증", "file:///dev/null", "Raw Queue"}};
  }
};

void Ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  tq::gui::InstallKoreanTranslations();
  const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

  TempMachineRoot root;
  tqtest::ConnectionRecord record;
  record.server = "dbhost01";
  record.login = "tqapp";
  record.password = "pw1234";
  record.database = "TQSUITE";
  tqtest::WriteConnectionFile(record);
  // A remembered user: the login puts the keyboard in the password box.
  tq::WriteSetting(tq::REG_USERSET, "Y");
  tq::WriteSetting(tq::REG_USERID, "hong");

  tq::PlatformServices services;
  services.messages = std::make_unique<tq::gui::QtMessageBoxes>();
  tq::RunState run;
  run.CurrentUserCode = "hong";
  run.CurrentUserName = "홍길동";
  TwoPrinters printers;

  std::unique_ptr<QWidget> window;
  if (which == QLatin1String("login") || which == QLatin1String("errorbox")) {
    auto login = std::make_unique<frmLogin>(services, run);
    login->Load();
    window = std::move(login);
  } else if (which == QLatin1String("launcher")) {
    auto launcher = std::make_unique<frmMain>(services, run);
    launcher->Load();
    window = std::move(launcher);
  } else if (which == QLatin1String("pwchg")) {
    window = std::make_unique<frmPwChg>(run, *services.messages);
  } else if (which == QLatin1String("prtset")) {
    window = std::make_unique<frmPrtSet>(printers);
  } else {
    std::fprintf(stderr, "usage: tq_a11y_show login|launcher|pwchg|prtset|errorbox\n");
    return 2;
  }
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) return 1;

  // Standard input closed: the test is done with this window.
  QSocketNotifier done(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&done, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      QCoreApplication::quit();
    }
  });
  if (which == QLatin1String("errorbox")) {
    // The login's refusal of a workstation without its configuration program: the empty box.
    QTimer::singleShot(0, [&] {
      QTimer::singleShot(200, Ready);
      services.messages->Show("", tq::kTitleError, tq::MsgIcon::Exclamation);
    });
  } else {
    Ready();
  }
  return app.exec();
}
