#pragma once
// Checks both launcher dialogs share: the frameless, centred, outlined window with its caption
// panel, the controls at their places, and the two skinned buttons.
#include <gtest/gtest.h>

#include <QDialog>
#include <QScreen>
#include <cstdlib>
#include <initializer_list>

#include "look/ShapeWindow.h"
#include "look/TQOcx.h"

namespace dialogs_test {

// The window of `widthTwips` × `heightTwips`, centred, frameless, titled "Form1", with the suite's
// outline and a caption panel filling it. Returns the panel (null after a failure).
inline TQOcx::xPanel* ExpectDialogFrame(QDialog* dialog, int widthTwips, int heightTwips, const QString& caption) {
  const QSize size(widthTwips / 15, heightTwips / 15);
  EXPECT_EQ(dialog->size(), size);
  const QRect screen = dialog->screen()->geometry();
  EXPECT_LE(std::abs(dialog->frameGeometry().center().x() - screen.center().x()), 1) << "centred";
  EXPECT_LE(std::abs(dialog->frameGeometry().center().y() - screen.center().y()), 1) << "centred";
  EXPECT_EQ(dialog->windowTitle(), "Form1");
  EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(dialog->mask(), QRegion(tq::gui::ShapePolygon(widthTwips, heightTwips), Qt::OddEvenFill));

  auto* panel = dialog->findChild<TQOcx::xPanel*>("xPanel1");
  EXPECT_NE(panel, nullptr);
  if (!panel) return nullptr;
  EXPECT_EQ(panel->caption(), caption);
  EXPECT_EQ(panel->geometry(), QRect(QPoint(0, 0), size));
  EXPECT_EQ(panel->backcolor(), QColor(0xE0, 0xE0, 0xE0));
  return panel;
}

struct Place {
  const char* name;
  QRect rect;  // pixels, from twips
  bool visible = true;
};

// Every control is a child of the panel, at its place, shown or hidden as listed.
inline void ExpectPlaces(QWidget* panel, std::initializer_list<Place> places) {
  for (const Place& p : places) {
    auto* w = panel->findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(w, nullptr) << p.name;
    EXPECT_EQ(w->parentWidget(), panel) << p.name;
    EXPECT_EQ(w->geometry(), p.rect) << p.name;
    EXPECT_EQ(w->isVisible(), p.visible) << p.name;
  }
}

// "변   경" with the action look and "종   료" with the closing look.
inline void ExpectChangeAndExitButtons(QDialog* dialog) {
  auto* change = dialog->findChild<TQOcx::btnButton*>("btnChange");
  auto* exit = dialog->findChild<TQOcx::btnButton*>("btnExit");
  ASSERT_NE(change, nullptr);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(change->caption(), "변   경");
  EXPECT_EQ(change->imagetype(), 5);
  EXPECT_EQ(exit->caption(), "종   료");
  EXPECT_EQ(exit->imagetype(), 4);
}

}  // namespace dialogs_test
