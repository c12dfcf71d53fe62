/*
 * Checks that ShapePolygon turns a size in twips into a nine-point outline with both top corners
 * cut. Also checks that ShapeWindow sets that outline as the window's mask, keeping the bottom
 * corners square.
 */
#include <gtest/gtest.h>

#include <QRegion>
#include <QWidget>

#include "look/ShapeWindow.h"

namespace {

struct OutlineCase {
  double widthTwips, heightTwips;
  QPolygon expected;
};

// Expected outline. The left corner steps through (0,5), (1,3), (3,1) and (5,0). The right corner
// is cut by (w5,0), (w2,2) and (W,6). The bottom corners are square at (W,H) and (0,H). w5 and w2
// are W-5 and W-2 rounded from the unrounded width.
QPolygon Points(int w5, int w2, int W, int H) {
  QPolygon p;
  p << QPoint(0, 5) << QPoint(1, 3) << QPoint(3, 1) << QPoint(5, 0) << QPoint(w5, 0) << QPoint(w2, 2) << QPoint(W, 6)
    << QPoint(W, H) << QPoint(0, H);
  return p;
}

TEST(ShapePolygon, NinePointsFromTwips) {
  // Sizes are divided by 15 and rounded half to even. The login window's 3690 x 4635 gives 246 x
  // 309.
  const OutlineCase cases[] = {
      // the login window
      {3690, 4635, Points(241, 244, 246, 309)},
      // 3592 / 15 = 239.47: W rounds to 239, W - 5 = 234.47 -> 234, W - 2 = 237.47 -> 237
      {3592, 4635, Points(234, 237, 239, 309)},
      // an exact multiple
      {3600, 3000, Points(235, 238, 240, 200)},
      // halves go to the even neighbour: 3517.5 / 15 = 234.5 -> 234; 229.5 -> 230; 232.5 -> 232
      {3517.5, 3517.5, Points(230, 232, 234, 234)},
      // 3532.5 / 15 = 235.5 -> 236; 230.5 -> 230; 233.5 -> 234
      {3532.5, 3532.5, Points(230, 234, 236, 236)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tq::gui::ShapePolygon(c.widthTwips, c.heightTwips), c.expected) << c.widthTwips << " x " << c.heightTwips;
  }
}

TEST(ShapeWindow, MaskCutsTheTopCornersOnly) {
  QWidget window;
  window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  window.resize(246, 309);
  tq::gui::ShapeWindow(&window);
  const QRegion mask = window.mask();
  ASSERT_FALSE(mask.isEmpty());
  // The cut corners are outside, the square bottom corners and the middle inside.
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  EXPECT_FALSE(mask.contains(QPoint(1, 1)));
  EXPECT_FALSE(mask.contains(QPoint(245, 0)));
  // On the right cut edge from (244,2) to (246,6), row 3 is crossed at x = 244.5, so 245 is
  // outside.
  EXPECT_FALSE(mask.contains(QPoint(245, 3)));
  EXPECT_TRUE(mask.contains(QPoint(6, 0)));
  EXPECT_TRUE(mask.contains(QPoint(0, 6)));
  EXPECT_TRUE(mask.contains(QPoint(123, 150)));
  EXPECT_TRUE(mask.contains(QPoint(0, 308)));
  EXPECT_TRUE(mask.contains(QPoint(245, 308)));
  // (245, 7) is below the right corner's last point (W, 6), so it is inside.
  EXPECT_TRUE(mask.contains(QPoint(245, 7)));
  // The mask spans the whole window; only the corners are cut from it.
  EXPECT_EQ(mask.boundingRect(), QRect(0, 0, 246, 309));
}

}  // namespace
