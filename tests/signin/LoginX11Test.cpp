// The login window on a real X server: the outline clips it on screen and it has no taskbar button.
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstring>
#include <fstream>
#include <memory>

#include "database/RunState.h"
#include "platform/PlatformServices.h"
#include "settings/ConnectionFile.h"
#include "signin/frmLogin.h"
#include "support/RecordingMessageBoxes.h"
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

}  // namespace
