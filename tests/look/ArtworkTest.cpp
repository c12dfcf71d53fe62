/*
 * Checks the art resources that InitArtwork makes available under ":/art/". Every picture and its
 * @2x twin must load at an exact pixel size. The menu entries and the exit button must match the
 * background pixel for pixel where they lie on it. The pointer's tip must sit at its hot spot.
 * Each test calls InitArtwork before its first load, so the resource paths resolve whatever order
 * the tests run in.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include "Artwork.h"

namespace {

TEST(Artwork, EveryPictureHasItsExactSize) {
  tq::InitArtwork();
  // A second call must leave the resources loadable; every load below fails if it does not.
  tq::InitArtwork();
  struct Picture {
    QString name;
    QSize size;
  };
  std::vector<Picture> pictures = {{"login.png", {239, 170}},      {"startup.png", {239, 170}},
                                   {"icon.png", {32, 32}},         {"pointer.png", {32, 32}},
                                   {"main_back.png", {133, 364}},  {"exit_normal.png", {116, 30}},
                                   {"exit_pressed.png", {116, 30}}};
  // Heights of the eight menu entries in order. All entries are 107 wide, and entry i's normal and
  // hot pictures share one size.
  const int heights[8] = {24, 23, 24, 23, 24, 22, 24, 24};
  for (int i = 0; i < 8; ++i) {
    pictures.push_back({QString("menu_normal_%1.png").arg(i), {107, heights[i]}});
    pictures.push_back({QString("menu_hot_%1.png").arg(i), {107, heights[i]}});
  }
  for (const auto& p : pictures) {
    QImage image(":/art/" + p.name);
    ASSERT_FALSE(image.isNull()) << p.name.toStdString();
    EXPECT_EQ(image.size(), p.size) << p.name.toStdString();
    // Each is also drawn at twice its size, for screens of twice the density.
    QString twiceName = p.name;
    twiceName.insert(twiceName.lastIndexOf('.'), "@2x");
    QImage twice(":/art/" + twiceName);
    ASSERT_FALSE(twice.isNull()) << twiceName.toStdString();
    EXPECT_EQ(twice.size(), p.size * 2) << twiceName.toStdString();
  }
}

TEST(Artwork, EntriesAndExitLieExactlyOverTheBackground) {
  tq::InitArtwork();
  // Both sides of each comparison are converted to ARGB32, so images compare by pixel values and
  // not by the format each file decodes to.
  const QImage back = QImage(":/art/main_back.png").convertToFormat(QImage::Format_ARGB32);
  // Top edge of entry i on the background; every entry's left edge is x=13. Entry 0, for example,
  // is compared with the 107x24 block at (13, 125).
  const int tops[8] = {125, 149, 172, 196, 219, 243, 265, 289};
  for (int i = 0; i < 8; ++i) {
    const QImage normal = QImage(QString(":/art/menu_normal_%1.png").arg(i)).convertToFormat(QImage::Format_ARGB32);
    const QImage hot = QImage(QString(":/art/menu_hot_%1.png").arg(i)).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(back.copy(QRect(QPoint(13, tops[i]), normal.size())), normal) << i;
    // The hot picture need only differ from the normal one; where it lies is not checked.
    EXPECT_NE(hot, normal) << i;
  }
  const QImage exitNormal = QImage(":/art/exit_normal.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(back.copy(QRect(10, 324, 116, 30)), exitNormal);
  EXPECT_NE(QImage(":/art/exit_pressed.png").convertToFormat(QImage::Format_ARGB32), exitNormal);

  // The same at twice the size, every place doubled.
  const QImage back2 = QImage(":/art/main_back@2x.png").convertToFormat(QImage::Format_ARGB32);
  for (int i = 0; i < 8; ++i) {
    const QImage normal = QImage(QString(":/art/menu_normal_%1@2x.png").arg(i)).convertToFormat(QImage::Format_ARGB32);
    // Every coordinate doubles: x 13 becomes 26, and entry 0's top 125 becomes 250.
    EXPECT_EQ(back2.copy(QRect(QPoint(26, tops[i] * 2), normal.size())), normal) << i;
  }
  // The exit rectangle (10, 324, 116x30) doubled gives (20, 648, 232x60).
  EXPECT_EQ(back2.copy(QRect(20, 648, 232, 60)),
            QImage(":/art/exit_normal@2x.png").convertToFormat(QImage::Format_ARGB32));
}

TEST(Artwork, PointerTipIsAtTheHotSpot) {
  tq::InitArtwork();
  const QImage pointer = QImage(":/art/pointer.png").convertToFormat(QImage::Format_ARGB32);
  // The topmost painted pixel of the pointer is its tip, at (12, 1).
  int topY = -1, topX = -1;
  // Rows are scanned top down. The break leaves the row at the first pixel with alpha above 128,
  // and topY >= 0 then ends the outer loop.
  for (int y = 0; y < pointer.height() && topY < 0; ++y)
    for (int x = 0; x < pointer.width(); ++x)
      if (qAlpha(pointer.pixel(x, y)) > 128) {
        topY = y;
        topX = x;
        break;
      }
  EXPECT_EQ(topY, 1);
  // Accepts x from 11 to 13.
  EXPECT_NEAR(topX, 12, 1);
}

}  // namespace
