/*
 * Tests the dialog font and the skinned controls. It checks DialogFont's size, its face and its
 * Hangul glyphs. It checks that values set through setProperty read back through the controls'
 * getters. It checks when btnButton emits Click for mouse and keys, how rendered looks change with
 * imagetype, colortype, caption and backcolor, and that xPanel's frame follows the outline from
 * ShapePolygon. Looks are compared as widget grabs converted to RGB32, so any changed pixel counts
 * as a different look.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "look/ShapeWindow.h"
#include "look/TQOcx.h"
#include "look/WindowLook.h"

namespace {

TEST(DialogFont, NinePointFaceThatHasHangul) {
  const QFont font = TQOcx::DialogFont();
  EXPECT_EQ(font.pointSize(), 9);
  // QFontInfo reports the face the system actually matched for the font, not the family that was
  // asked for.
  const QString family = QFontInfo(font).family();
  // (Windows names a face in the system's language: "나눔고딕" is NanumGothic, "맑은 고딕" Malgun Gothic.)
  EXPECT_TRUE(family == "굴림" || family == "Gulim" || family.startsWith("Nanum") || family.startsWith("나눔") ||
              family == "맑은 고딕" || family == "Malgun Gothic")
      << family.toStdString();
  QFontMetrics metrics(font);
  // inFont checks that each syllable has a glyph in the matched face; a failure prints the code
  // point.
  for (QChar c : QStringLiteral("로그인종료사용자비밀번호")) EXPECT_TRUE(metrics.inFont(c)) << int(c.unicode());
}

TEST(SkinnedControls, KeepTheirSettingsAsProperties) {
  TQOcx::btnButton button;
  // setProperty goes through Qt's property system, so the getters read back these values only if
  // the controls declare these names as properties.
  button.setProperty("caption", QStringLiteral("종   료"));
  button.setProperty("imagetype", 4);
  EXPECT_EQ(button.caption(), QStringLiteral("종   료"));  // three inner blanks kept
  EXPECT_EQ(button.imagetype(), 4);
  TQOcx::lTitle title;
  title.setProperty("caption", QStringLiteral("사 용 자 I D"));
  title.setProperty("colortype", 3);
  EXPECT_EQ(title.caption(), QStringLiteral("사 용 자 I D"));
  EXPECT_EQ(title.colortype(), 3);
  TQOcx::xPanel panel;
  panel.setProperty("backcolor", QColor(0xE0, 0xE0, 0xE0));
  panel.setProperty("caption", QStringLiteral("Login"));
  EXPECT_EQ(panel.backcolor(), QColor(0xE0, 0xE0, 0xE0));
  EXPECT_EQ(panel.caption(), QStringLiteral("Login"));
}

// A button on a window of its own that takes the keyboard when shown, as the dialogs do.
struct ButtonFixture {
  QWidget window;
  // Both buttons are children of window, so the window deletes them when the fixture is destroyed.
  TQOcx::btnButton* button = new TQOcx::btnButton(&window);
  TQOcx::btnButton* other = new TQOcx::btnButton(&window);
  ButtonFixture() {
    window.resize(300, 100);
    // 98 - 70 = 28, the same top as the other button, which lies 150 px along to the right.
    button->setGeometry(19, 98 - 70, 101, 28);
    other->setGeometry(150, 28, 101, 28);
    // Called before show, so the window takes the keyboard when it appears, which
    // qWaitForWindowActive then waits for.
    tq::gui::TakeKeyboardWhenShown(&window);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
};

TEST(btnButton, ClickOnLeftReleaseInside) {
  ButtonFixture f;
  QSignalSpy clicks(f.button, &TQOcx::btnButton::Click);
  // (50, 14) is inside the 101x28 button.
  QTest::mouseClick(f.button, Qt::LeftButton, {}, QPoint(50, 14));
  EXPECT_EQ(clicks.count(), 1);
  QTest::mouseClick(f.button, Qt::RightButton, {}, QPoint(50, 14));
  EXPECT_EQ(clicks.count(), 1) << "the right button is no click";
  // Pressed inside, released outside: no click.
  QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(50, 14));
  // x=150 lies past the button's right edge at 101.
  QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(150, 14));
  EXPECT_EQ(clicks.count(), 1);
  // A release without a press on the button is no click either.
  QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(50, 14));
  EXPECT_EQ(clicks.count(), 1);
}

TEST(btnButton, KeysClickOnlyWhenFocused) {
  ButtonFixture f;
  QSignalSpy clicks(f.button, &TQOcx::btnButton::Click);
  f.button->setFocus();
  ASSERT_TRUE(f.button->hasFocus());
  // The keys are sent in turn and the expected count adds up: Space, Return and Enter bring it to
  // 3; A and Escape leave it there.
  const struct {
    Qt::Key key;
    int clicks;
  } cases[] = {{Qt::Key_Space, 1}, {Qt::Key_Return, 1}, {Qt::Key_Enter, 1}, {Qt::Key_A, 0}, {Qt::Key_Escape, 0}};
  int expected = 0;
  for (const auto& c : cases) {
    // Keys go to the application's focus widget, as a real key press would.
    QTest::keyClick(QApplication::focusWidget(), c.key);
    expected += c.clicks;
    EXPECT_EQ(clicks.count(), expected) << c.key;
  }
  // Tab moves the focus on; Space then clicks the other button.
  QSignalSpy otherClicks(f.other, &TQOcx::btnButton::Click);
  // The test expects Tab to move the focus from button to other, its sibling on the same window.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(f.other->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(otherClicks.count(), 1);
  EXPECT_EQ(clicks.count(), expected);
}

// Grabs the widget and converts it to RGB32, so two renders compare by colour values only.
QImage Render(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(btnButton, EachImagetypeHasItsOwnLookWithTheCaptionDrawn) {
  QWidget host;
  host.resize(101, 28);
  auto* button = new TQOcx::btnButton(&host);
  button->setGeometry(0, 0, 101, 28);
  button->setCaption(QStringLiteral("로 그 인"));
  QImage looks[3];
  // The three imagetypes are rendered one after another with the same caption, and each render
  // must differ from the other two.
  const int types[3] = {5, 4, 0};
  for (int i = 0; i < 3; ++i) {
    button->setImagetype(types[i]);
    looks[i] = Render(*button);
  }
  EXPECT_NE(looks[0], looks[1]);
  EXPECT_NE(looks[0], looks[2]);
  EXPECT_NE(looks[1], looks[2]);
  // The caption changes the picture (its glyphs are drawn).
  button->setImagetype(5);
  button->setCaption(QString());
  EXPECT_NE(Render(*button), looks[0]);
}

TEST(lTitle, ColortypeThreeStandsOut) {
  TQOcx::lTitle title;
  title.resize(87, 22);
  title.setCaption(QStringLiteral("비 밀 번 호"));
  const QImage plain = Render(title);
  title.setColortype(3);
  const QImage marked = Render(title);
  EXPECT_NE(plain, marked);
  title.setColortype(0);
  // Going back to colortype 0 must give exactly the first render.
  EXPECT_EQ(Render(title), plain);
}

TEST(xPanel, PaintsItsBackcolorAndCaptionStrip) {
  TQOcx::xPanel panel;
  panel.resize(246, 309);
  panel.setCaption(QStringLiteral("Login"));
  panel.setBackcolor(QColor(0xE0, 0xE0, 0xE0));
  const QImage image = Render(panel);
  // (120, 200) is in the panel's body. (120, 8) is in the top strip, which must not be painted in
  // the backcolor.
  EXPECT_EQ(QColor(image.pixel(120, 200)), QColor(0xE0, 0xE0, 0xE0));
  EXPECT_NE(QColor(image.pixel(120, 8)), QColor(0xE0, 0xE0, 0xE0));
  panel.setBackcolor(QColor(0xC0, 0xD0, 0xE0));
  EXPECT_EQ(QColor(Render(panel).pixel(120, 200)), QColor(0xC0, 0xD0, 0xE0));
}

// The panel's dark frame lies on the outermost pixels of the window's outline, also along the cut
// corners: no pixel of the dialog's grey is left between the frame and the cut edge.
TEST(xPanel, FrameFollowsTheOutlineIntoTheCutCorners) {
  TQOcx::xPanel panel;
  panel.resize(246, 309);
  panel.setBackcolor(QColor(0xE0, 0xE0, 0xE0));
  const QImage image = Render(panel);
  // 3690 x 4635 twips is 246 x 309 pixels at 15 twips per pixel, the panel's size, so the region
  // covers exactly the panel's outline.
  const QRegion outline(tq::gui::ShapePolygon(3690, 4635), Qt::OddEvenFill);
  const QColor frame(0x5A, 0x64, 0x70);
  // Only rows 0-7 are checked. The outline's corner points all lie in these rows, down to (W, 6)
  // on the right.
  for (int y = 0; y < 8; ++y) {
    int left = -1, right = -1;
    for (int x = 0; x < 246; ++x) {
      // left and right end up as the first and last x of the row that lie inside the outline.
      // Every pixel between them must not show the grey.
      if (!outline.contains(QPoint(x, y))) continue;
      if (left < 0) left = x;
      right = x;
      EXPECT_NE(QColor(image.pixel(x, y)), QColor(0xE0, 0xE0, 0xE0)) << x << "," << y;
    }
    // Each of these rows has at least one pixel inside the outline.
    ASSERT_GE(left, 0) << y;
    EXPECT_EQ(QColor(image.pixel(left, y)), frame) << "left end of row " << y;
    EXPECT_EQ(QColor(image.pixel(right, y)), frame) << "right end of row " << y;
  }
}

}  // namespace
