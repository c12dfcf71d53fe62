// The tray icon under a real tray host (Xvfb + trayer): real clicks on the icon show and hide
// the launcher, the tip, and the icon gone once the tray form is unloaded.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTest>

#include "LauncherFixture.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"

using namespace launchertest;

namespace {

// Runs a small X tool to its end while the program keeps handling its own events.
QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(5000)) return {};
  WaitWithEvents([&] { return p.state() == QProcess::NotRunning || p.waitForFinished(1); });
  return QString::fromUtf8(p.readAllStandardOutput());
}

class TrayUnderX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WaitWithEvents([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "no tray host on this display";
    tq::WriteSetting(tq::REG_USERNAME, "  홍길동 ");
    launcher = std::make_unique<frmMain>(m.services, m.run);
    QObject::connect(launcher.get(), &frmMain::showTrayForm,
                     [this] { menu = std::make_unique<frmMenu>(m.run, *launcher); });
    launcher->Load();
    ASSERT_NE(menu, nullptr);
    launcher->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
    ASSERT_TRUE(WaitWithEvents([&] { return !menu->TrayIcon()->geometry().isEmpty(); })) << "icon never embedded";
    // The tray's own layout may still move it once.
    WaitWithEvents([] { return false; }, std::chrono::milliseconds(300));
  }
  void TearDown() override {
    menu.reset();
    launcher.reset();
  }
  void ClickIcon(int button) {
    const QPoint c = menu->TrayIcon()->geometry().center();
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()),
                                        QStringLiteral("click"), QString::number(button)});
  }

  LauncherMachine m;
  std::unique_ptr<frmMain> launcher;
  std::unique_ptr<frmMenu> menu;
};

TEST_F(TrayUnderX11, ClicksOnTheIconHideAndShowTheLauncher) {
  EXPECT_TRUE(launcher->trayIconPresent());
  EXPECT_EQ(menu->TrayIcon()->toolTip(), QStringLiteral("홍길동 로그인중"));
  ASSERT_TRUE(WaitWithEvents([&] { return m.run.MainVisible; })) << "the launcher on screen is not marked shown";

  ClickIcon(1);
  ASSERT_TRUE(WaitWithEvents([&] { return !launcher->isVisible(); }));
  EXPECT_FALSE(m.run.MainVisible);

  ClickIcon(1);
  ASSERT_TRUE(WaitWithEvents([&] { return launcher->isVisible(); }));
  EXPECT_TRUE(m.run.MainVisible);
  // Once the window manager's activation has come, the flag still says shown.
  WaitWithEvents([&] { return launcher->isActiveWindow(); }, std::chrono::seconds(2));
  EXPECT_TRUE(m.run.MainVisible);

  // Right click shows, also when it is already shown.
  ClickIcon(3);
  ASSERT_TRUE(WaitWithEvents([&] { return menu->lastMessage() == tq::kTrayRightButtonUp; }));
  EXPECT_TRUE(launcher->isVisible());
  EXPECT_TRUE(m.run.MainVisible);
  ClickIcon(1);
  ASSERT_TRUE(WaitWithEvents([&] { return !launcher->isVisible(); }));
  ClickIcon(3);
  ASSERT_TRUE(WaitWithEvents([&] { return launcher->isVisible(); }));
  EXPECT_TRUE(m.run.MainVisible);
}

TEST_F(TrayUnderX11, TheLauncherSitsAtTheTopRightAndTheEntryHidesIt) {
  const QRect screen = launcher->screen()->geometry();
  EXPECT_EQ(launcher->frameGeometry().topRight(), QPoint(screen.right(), screen.top()));
  EXPECT_EQ(launcher->size(), QSize(133, 364));
  tq::WriteSetting(tq::REG_HOMEPAGE, "http://example.kr");
  m.services.browser = tq::MakeDesktopBrowser("/bin/true");
  QTest::mouseClick(launcher->findChild<QLabel*>(QStringLiteral("ImgMnu7")), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(launcher->isVisible());
  EXPECT_FALSE(m.run.MainVisible);
  ClickIcon(1);
  ASSERT_TRUE(WaitWithEvents([&] { return launcher->isVisible(); }));
}

TEST_F(TrayUnderX11, UnloadingTheTrayFormTakesTheIconAway) {
  // The tray host's panel holds the icon as a window named after the program.
  auto iconInTray = [] {
    const QString tree = RunTool(QStringLiteral("xwininfo"),
                                 {QStringLiteral("-name"), QStringLiteral("panel"), QStringLiteral("-tree")});
    return tree.contains(QLatin1Char('"') + QCoreApplication::applicationName() + QLatin1Char('"'));
  };
  ASSERT_TRUE(WaitWithEvents(iconInTray)) << "the icon is not in the tray";
  menu.reset();
  EXPECT_TRUE(WaitWithEvents([&] { return !iconInTray(); })) << "the icon is still in the tray";
  EXPECT_FALSE(launcher->trayIconPresent());
}

}  // namespace
