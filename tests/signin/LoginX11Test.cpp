// The login window on a real X server, under whatever window manager scripts/with-x11.sh runs:
// the outline clips it on screen, it has no taskbar button, and it takes the keyboard by itself.
// Keystrokes go to whichever window has the focus (xdotool without --window); nothing here
// activates a window.
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <fstream>
#include <memory>

#include "database/RunState.h"
#include "look/QtMessageBoxes.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessLauncher.h"
#include "platform/WindowState.h"
#include "settings/ConnectionFile.h"
#include "settings/Settings.h"
#include "signin/frmLogin.h"
#include "support/RecordingMessageBoxes.h"
#include "support/StandinFixture.h"
#include "support/TempMachineRoot.h"

namespace {

QImage GrabScreen() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  free(reply);
  return atom;
}

bool HasState(QWidget& w, const char* state) {
  auto* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  auto cookie = xcb_get_property(c, 0, xcb_window_t(w.winId()), Atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(xcb_get_property_reply(c, cookie, nullptr), &free);
  if (!reply) return false;
  auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int n = xcb_get_property_value_length(reply.get()) / 4;
  const xcb_atom_t wanted = Atom(c, state);
  return std::find(atoms, atoms + n, wanted) != atoms + n;
}

// The X server's own idea of the focus, not Qt's: the window that receives typed keys.
xcb_window_t ServerFocus() {
  auto* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> reply(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &free);
  return reply ? reply->focus : XCB_WINDOW_NONE;
}

// Types into the focused window, as a person at the keyboard.
void Xdo(const QStringList& args) { ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0) << "xdotool"; }
void TypeText(const QString& text) { Xdo({"type", "--delay", "15", text}); }
void PressKey(const QString& key) { Xdo({"key", key}); }

bool WaitUntilItHasTheKeyboard(QWidget* window) {
  return QTest::qWaitFor(
      [&] { return QApplication::activeWindow() == window && ServerFocus() == xcb_window_t(window->winId()); }, 10000);
}

TEST(frmLoginOnX11, OutlineClipsAndNoTaskbarButton) {
  TempMachineRoot root;
  std::ofstream(tq::ConnectionFilePath()) << "x\r\n";  // only its existence matters at load
  tq::PlatformServices services;
  services.messages = std::make_unique<RecordingMessageBoxes>();
  tq::RunState run;
  frmLogin login(services, run);
  ASSERT_TRUE(login.Load());
  const QRect place = login.geometry();
  const QImage before = GrabScreen();
  login.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  // Centred on the 1280 x 800 screen.
  EXPECT_EQ(place.topLeft(), QPoint((1280 - 246) / 2, (800 - 309) / 2));
  const QPoint at = place.topLeft();
  const QColor grey(0xE0, 0xE0, 0xE0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QColor(GrabScreen().pixel(at + QPoint(60, 86))) == grey; }, 5000));
  // Some window managers shape their frame around a shaped window a moment after they map it.
  QTest::qWaitFor([&] { return GrabScreen().pixel(at) == before.pixel(at); }, 3000);
  const QImage shot = GrabScreen();
  for (QPoint cut : {QPoint(0, 0), QPoint(1, 1), QPoint(245, 0), QPoint(245, 3)})
    EXPECT_EQ(shot.pixel(at + cut), before.pixel(at + cut)) << cut.x() << "," << cut.y();
  EXPECT_NE(shot.pixel(at + QPoint(0, 308)), before.pixel(at + QPoint(0, 308)));
  EXPECT_TRUE(HasState(login, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(HasState(login, "_NET_WM_STATE_SKIP_PAGER"));
  // A look at the window for whoever reads the test output folder.
  if (const char* out = std::getenv("TQ_SCREENSHOT_DIR"))
    shot.copy(QRect(at, QSize(246, 309))).save(QString(out) + "/login.png");
}

// The sign-in with Qt's own message boxes, against the stand-in.
struct TypedLogin {
  TypedLogin() : db(tqtest::StandinFixture::Config{}) {
    services.messages = std::make_unique<tq::gui::QtMessageBoxes>();
    services.launcher = tq::MakeProcessLauncher();
  }
  void Open() {
    login = std::make_unique<frmLogin>(services, run);
    signedIn = std::make_unique<QSignalSpy>(login.get(), &frmLogin::signedIn);
    ASSERT_TRUE(login->Load());
    login->show();
  }
  QLineEdit* box(const char* name) { return login->findChild<QLineEdit*>(name); }

  tqtest::StandinFixture db;
  tq::PlatformServices services;
  tq::RunState run;
  std::unique_ptr<frmLogin> login;
  std::unique_ptr<QSignalSpy> signedIn;
};

TEST(frmLoginOnX11, ARememberedUserTypesThePasswordAtOnce) {
  TypedLogin f;
  tq::WriteSetting(tq::REG_USERSET, "Y");
  tq::WriteSetting(tq::REG_USERID, "hong");
  f.Open();
  ASSERT_TRUE(WaitUntilItHasTheKeyboard(f.login.get())) << "the login window never got the keyboard";
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == f.box("cPassword"); }, 5000));
  TypeText(QStringLiteral("Hong!2024"));
  PressKey(QStringLiteral("Return"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.signedIn->count() == 1; }, 15000))
      << "typed: " << f.box("cPassword")->text().toStdString() << " focus "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
  EXPECT_EQ(f.run.CurrentUserCode, "hong");
}

TEST(frmLoginOnX11, AfterARefusalTheKeyboardComesBackWithoutAClick) {
  TypedLogin f;
  f.Open();
  ASSERT_TRUE(WaitUntilItHasTheKeyboard(f.login.get())) << "the login window never got the keyboard";
  TypeText(QStringLiteral("hong"));
  PressKey(QStringLiteral("Return"));  // on to the password
  TypeText(QStringLiteral("wrong"));

  // The refusal's box takes the keyboard (the window manager focuses a box of our window); Enter
  // closes it. Everything from here on happens inside its modal loop until it is answered.
  QString refusal;
  bool boxHadTheKeyboard = false;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || QApplication::activeWindow() != box) return;
    answer.stop();
    refusal = box->text();
    boxHadTheKeyboard = true;
    PressKey(QStringLiteral("Return"));
  });
  answer.start();
  PressKey(QStringLiteral("Return"));  // signs in: refused
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxHadTheKeyboard && !QApplication::activeModalWidget(); }, 15000));
  EXPECT_EQ(refusal.toStdString(), tq::kWrongPasswordMessage);

  // Back in the login window with the focus in the password box, where the refusal put it: the
  // next keystrokes replace the wrong password and sign in.
  ASSERT_TRUE(WaitUntilItHasTheKeyboard(f.login.get())) << "the keyboard did not come back after the box";
  EXPECT_EQ(QApplication::focusWidget(), f.box("cPassword"));
  PressKey(QStringLiteral("ctrl+a"));
  TypeText(QStringLiteral("Hong!2024"));
  PressKey(QStringLiteral("Return"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.signedIn->count() == 1; }, 15000));
  EXPECT_EQ(f.box("cUserId")->text(), QStringLiteral("hong"));
}

// Caps Lock while the password box has the keyboard: the platform reads the lock from the X
// server, and the hint shows beside the window (over none of its controls) until Caps Lock goes
// off or the box loses the keyboard.
TEST(frmLoginOnX11, CapsLockHintBesideThePasswordBox) {
  TypedLogin f;
  tq::WriteSetting(tq::REG_USERSET, "Y");
  tq::WriteSetting(tq::REG_USERID, "hong");
  f.Open();
  ASSERT_TRUE(WaitUntilItHasTheKeyboard(f.login.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == f.box("cPassword"); }, 5000));
  ASSERT_FALSE(tq::CapsLockOn());
  auto hint = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("CapsLockHint") && w->isVisible()) return qobject_cast<QLabel*>(w);
    return static_cast<QLabel*>(nullptr);
  };
  PressKey(QStringLiteral("Caps_Lock"));
  struct CapsOff {
    ~CapsOff() {
      if (tq::CapsLockOn()) QProcess::execute(QStringLiteral("xdotool"), {"key", "Caps_Lock"});
    }
  } capsOff;
  ASSERT_TRUE(QTest::qWaitFor([&] { return hint() != nullptr; }, 5000)) << "no hint with Caps Lock on";
  EXPECT_TRUE(tq::CapsLockOn());
  EXPECT_EQ(hint()->text(), QStringLiteral("Caps Lock이 켜져 있습니다."));
  EXPECT_FALSE(hint()->frameGeometry().intersects(f.login->frameGeometry())) << "the hint covers the window";
  EXPECT_LE(std::abs(hint()->frameGeometry().center().y() - f.box("cPassword")->mapToGlobal(QPoint(0, 11)).y()), 2);
  EXPECT_EQ(QApplication::activeWindow(), f.login.get()) << "the hint took the keyboard";

  PressKey(QStringLiteral("shift+Tab"));  // to the user ID: the hint goes
  ASSERT_TRUE(QTest::qWaitFor([&] { return hint() == nullptr; }, 5000));
  PressKey(QStringLiteral("Tab"));  // back to the password: it comes back
  ASSERT_TRUE(QTest::qWaitFor([&] { return hint() != nullptr; }, 5000));
  PressKey(QStringLiteral("Caps_Lock"));  // off: it goes
  ASSERT_TRUE(QTest::qWaitFor([&] { return hint() == nullptr; }, 5000));
  EXPECT_FALSE(tq::CapsLockOn());
}

}  // namespace
