// Under a real X server: the outline clips what the screen shows, and the dialogs' windows ask
// the window manager for no taskbar or pager button.
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <memory>

#include "look/ShapeWindow.h"
#include "look/WindowLook.h"

namespace {

class Filled : public QWidget {
 public:
  explicit Filled(QColor colour) : colour_(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

 private:
  QColor colour_;
};

QImage GrabScreen() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  free(reply);
  return atom;
}

std::vector<xcb_atom_t> WindowStates(QWidget& w) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11->connection();
  auto cookie = xcb_get_property(c, 0, xcb_window_t(w.winId()), Atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(xcb_get_property_reply(c, cookie, nullptr), &free);
  std::vector<xcb_atom_t> states;
  if (!reply) return states;
  auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply.get()));
  states.assign(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
  return states;
}

bool WaitForColour(QPoint global, QColor colour) {
  return QTest::qWaitFor([&] { return QColor(GrabScreen().pixel(global)) == colour; }, 5000);
}

TEST(X11Look, OutlineClipsTheWindowOnScreen) {
  ASSERT_NE(qGuiApp->nativeInterface<QNativeInterface::QX11Application>(), nullptr);
  const QColor red(0xD0, 0x20, 0x20);
  const QPoint origin(200, 150);
  const QImage before = GrabScreen();

  Filled window(red);
  tq::gui::MakeFramelessWithoutTaskbarButton(&window);
  window.setGeometry(QRect(origin, QSize(246, 309)));
  tq::gui::ShapeWindow(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // A frameless window is mapped where it was asked to be (the window manager adds no frame).
  EXPECT_EQ(window.geometry().topLeft(), origin);
  const QPoint at = origin;
  // The inside is painted ...
  ASSERT_TRUE(WaitForColour(at + QPoint(120, 150), red));
  const QImage shot = GrabScreen();
  for (QPoint inside : {QPoint(6, 0), QPoint(3, 3), QPoint(240, 1), QPoint(245, 7), QPoint(0, 308), QPoint(245, 308)})
    EXPECT_EQ(QColor(shot.pixel(at + inside)), red) << inside.x() << "," << inside.y();
  // ... and the cut corners show what was on the screen before, not the window.
  for (QPoint cut :
       {QPoint(0, 0), QPoint(1, 1), QPoint(0, 2), QPoint(2, 0), QPoint(245, 0), QPoint(245, 3), QPoint(243, 0)}) {
    EXPECT_EQ(shot.pixel(at + cut), before.pixel(at + cut)) << cut.x() << "," << cut.y();
    EXPECT_NE(QColor(shot.pixel(at + cut)), red) << cut.x() << "," << cut.y();
  }
  // The window manager keeps the two skip states we set before the first show.
  auto* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  const auto states = WindowStates(window);
  EXPECT_NE(std::find(states.begin(), states.end(), Atom(c, "_NET_WM_STATE_SKIP_TASKBAR")), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), Atom(c, "_NET_WM_STATE_SKIP_PAGER")), states.end());
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  window.hide();
}

TEST(X11Look, UnshapedWindowCoversItsCorners) {
  // The control case: the same window without the outline paints its corners, so the test above
  // sees the outline, not an accident of the screen.
  const QColor blue(0x20, 0x40, 0xD0);
  Filled window(blue);
  tq::gui::MakeFramelessWithoutTaskbarButton(&window);
  const QPoint at(600, 150);
  window.setGeometry(QRect(at, QSize(246, 309)));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.geometry().topLeft(), at);
  ASSERT_TRUE(WaitForColour(at + QPoint(120, 150), blue))
      << QColor(GrabScreen().pixel(at + QPoint(120, 150))).name().toStdString();
  EXPECT_EQ(QColor(GrabScreen().pixel(at)), blue);
  EXPECT_EQ(QColor(GrabScreen().pixel(at + QPoint(245, 0))), blue);
  window.hide();
}

TEST(X11Look, CentreOnScreen) {
  Filled window(Qt::gray);
  tq::gui::MakeFramelessWithoutTaskbarButton(&window);
  window.resize(246, 309);
  tq::gui::CentreOnScreen(&window);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(window.frameGeometry().center().x(), screen.center().x()) << "within a pixel";
  EXPECT_NEAR(window.frameGeometry().center().y(), screen.center().y(), 1);
}

}  // namespace
