// The tray form, offscreen: the tip text and its cut, and what the icon's clicks do to the
// launcher and MainVisible. The real icon under a tray host is in TrayX11Test.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "LauncherFixture.h"
#include "platform/Codepage.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"

using namespace launchertest;

namespace {

struct TipCase {
  std::string stored;
  std::string tip;
};

class TrayTip : public ::testing::TestWithParam<TipCase> {};

TEST_P(TrayTip, StoredNameTrimmedAndMarkedAsSignedIn) { EXPECT_EQ(tq::TrayTipText(GetParam().stored), GetParam().tip); }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

INSTANTIATE_TEST_SUITE_P(Names, TrayTip,
                         ::testing::Values(TipCase{"홍길동", "홍길동 로그인중"},
                                           TipCase{"  홍길동   ", "홍길동 로그인중"}, TipCase{"", " 로그인중"},
                                           TipCase{"   ", " 로그인중"}, TipCase{"Kim Cheol", "Kim Cheol 로그인중"},
                                           // 54 bytes of name + 9 of the mark = 63: fits exactly.
                                           TipCase{Repeat("가", 27), Repeat("가", 27) + " 로그인중"},
                                           // One byte more: the last syllable of the mark goes whole.
                                           TipCase{"a" + Repeat("가", 27), "a" + Repeat("가", 27) + " 로그인"},
                                           // 31 syllables (62 bytes) and the blank make 63.
                                           TipCase{Repeat("가", 31), Repeat("가", 31) + " "},
                                           // No half syllable: the 32nd would need bytes 63 and 64.
                                           TipCase{Repeat("가", 40), Repeat("가", 31)},
                                           TipCase{"a" + Repeat("가", 40), "a" + Repeat("가", 31)},
                                           TipCase{Repeat("x", 70), Repeat("x", 63)}));

TEST(TrayTipCut, NeverCutsInsideACharacterAndAlwaysLeavesRoomForTheNul) {
  for (const std::string& unit : {std::string("가"), std::string("a"), std::string("😀"), std::string("é가")}) {
    for (int n = 0; n < 50; ++n) {
      const std::string name = Repeat(unit, n);
      const std::string tip = tq::TrayTipText(name);
      const std::string full = name + " 로그인중";
      ASSERT_EQ(full.compare(0, tip.size(), tip), 0) << "not a prefix: " << tip;
      const size_t ansi = tq::Utf8ToAnsi(tip).size();
      EXPECT_LE(ansi, 63u) << name;
      if (tip.size() < full.size()) {
        // It stops only where the next whole character would not fit.
        size_t next = tip.size() + 1;
        while (next < full.size() && (static_cast<unsigned char>(full[next]) & 0xC0) == 0x80) ++next;
        EXPECT_GT(tq::Utf8ToAnsi(full.substr(0, next)).size(), 63u) << name;
      }
      EXPECT_EQ(tq::AnsiToUtf8(tq::Utf8ToAnsi(tip)).find("\xEF\xBF\xBD"), std::string::npos) << "a cut character";
    }
  }
}

class TrayClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    tq::WriteSetting(tq::REG_USERNAME, " 홍길동 ");
    launcher = std::make_unique<frmMain>(m.services, m.run);
    QObject::connect(launcher.get(), &frmMain::showTrayForm,
                     [this] { menu = std::make_unique<frmMenu>(m.run, *launcher); });
    launcher->Load();
    ASSERT_NE(menu, nullptr);
    launcher->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
    m.run.MainVisible = true;
  }
  void TearDown() override {
    menu.reset();
    launcher.reset();
  }
  void Highlight(int i) {
    QLabel* entry = launcher->findChild<QLabel*>(QStringLiteral("ImgMnu%1").arg(i));
    ASSERT_TRUE(MovePointer(launcher.get(), entry->geometry().center()));
  }
  void Report(QSystemTrayIcon::ActivationReason reason) { emit menu->TrayIcon()->activated(reason); }

  LauncherMachine m;
  std::unique_ptr<frmMain> launcher;
  std::unique_ptr<frmMenu> menu;
};

TEST_F(TrayClicks, TheIconCarriesTheProgramIconAndTheTip) {
  EXPECT_EQ(menu->TrayIcon()->toolTip(), QStringLiteral("홍길동 로그인중"));
  EXPECT_FALSE(menu->TrayIcon()->icon().isNull());
  EXPECT_EQ(menu->TrayIcon()->objectName(), QStringLiteral("TrayIcon"));
}

TEST_F(TrayClicks, LeftClickTogglesAndRightClickShows) {
  Highlight(2);
  ASSERT_TRUE(launcher->HoverActive());

  Report(QSystemTrayIcon::Trigger);  // shown -> hidden
  EXPECT_FALSE(launcher->isVisible());
  EXPECT_FALSE(m.run.MainVisible);
  EXPECT_TRUE(launcher->HoverActive()) << "hiding leaves the pictures as they are";

  Report(QSystemTrayIcon::Trigger);  // hidden -> shown, normal pictures
  EXPECT_TRUE(launcher->isVisible());
  EXPECT_TRUE(m.run.MainVisible);
  EXPECT_FALSE(launcher->HoverActive());

  // A double click: the first click, then the second release toggles again.
  Report(QSystemTrayIcon::Trigger);
  Report(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(launcher->isVisible());
  EXPECT_TRUE(m.run.MainVisible);

  // Right click shows, whatever the state.
  Highlight(5);
  Report(QSystemTrayIcon::Context);
  EXPECT_TRUE(launcher->isVisible());
  EXPECT_TRUE(m.run.MainVisible);
  EXPECT_FALSE(launcher->HoverActive());
  Report(QSystemTrayIcon::Trigger);
  ASSERT_FALSE(launcher->isVisible());
  Report(QSystemTrayIcon::Context);
  EXPECT_TRUE(launcher->isVisible());
  EXPECT_TRUE(m.run.MainVisible);

  // The middle button does nothing.
  Report(QSystemTrayIcon::MiddleClick);
  EXPECT_TRUE(launcher->isVisible());
  EXPECT_TRUE(m.run.MainVisible);
}

TEST_F(TrayClicks, ReportsArrivingWhileOneIsHandledAreDropped) {
  // A report that comes in while the launcher is being shown is dropped, but still recorded.
  m.run.MainVisible = false;
  launcher->hide();
  struct Nested : QObject {
    frmMenu* menu = nullptr;
    int reports = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Show && reports++ == 0) menu->TrayMessage(tq::kTrayRightButtonUp);
      return false;
    }
  } nested;
  nested.menu = menu.get();
  launcher->installEventFilter(&nested);
  menu->TrayMessage(tq::kTrayLeftButtonUp);
  launcher->removeEventFilter(&nested);
  EXPECT_EQ(nested.reports, 1);
  EXPECT_EQ(menu->lastMessage(), tq::kTrayRightButtonUp);
  EXPECT_TRUE(launcher->isVisible());
  EXPECT_TRUE(m.run.MainVisible);

  // The flag is down again afterwards.
  menu->TrayMessage(tq::kTrayLeftButtonUp);
  EXPECT_FALSE(launcher->isVisible());
  EXPECT_FALSE(m.run.MainVisible);
}

#ifndef _WIN32
// (Windows always has its notification area: a desktop without a tray host is Linux's alone.)
TEST_F(TrayClicks, WithoutATrayHostTheLauncherStaysAfterAnEntry) {
  // Offscreen there is no tray host.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_FALSE(launcher->trayIconPresent());
  tq::WriteSetting(tq::REG_HOMEPAGE, "http://example.kr");
  m.services.browser = TestBrowser(m.folder.path());
  QTest::mouseClick(launcher->findChild<QLabel*>(QStringLiteral("ImgMnu7")), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(launcher->isVisible());
  EXPECT_TRUE(m.run.MainVisible);
}
#endif

TEST_F(TrayClicks, TheTrayFormMapsNoWindow) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) {
      EXPECT_EQ(w, launcher.get()) << w->metaObject()->className();
    }
  }
  menu.reset();
  EXPECT_FALSE(launcher->trayIconPresent());
}

}  // namespace
