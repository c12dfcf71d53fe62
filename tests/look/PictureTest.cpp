// The windows' pictures on screens of the design's density and denser: run at Qt's scale factor
// 1, 1.5 and 2 (QT_SCALE_FACTOR, see CMakeLists.txt). A picture keeps its size on screen and has
// exactly the screen's pixels for it, from the drawing at twice the size where the screen is denser.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include "Artwork.h"
#include "look/Picture.h"

namespace {

TEST(ArtPicture, SameSizeOnScreenWithTheScreensPixels) {
  tq::InitArtwork();
  const qreal ratio = qGuiApp->devicePixelRatio();
  for (const char* name : {"main_back", "menu_hot_5", "exit_pressed", "login"}) {
    const QString path = QStringLiteral(":/art/%1.png").arg(QLatin1String(name));
    const QPixmap plain(path);
    const QPixmap shown = tq::gui::ArtPicture(path);
    EXPECT_EQ(shown.deviceIndependentSize().toSize(), plain.size()) << name;
    EXPECT_DOUBLE_EQ(shown.devicePixelRatio(), ratio) << name;
    EXPECT_EQ(shown.size(), (QSizeF(plain.size()) * ratio).toSize()) << name;
    if (ratio == 1.0) {
      EXPECT_EQ(shown.toImage(), plain.toImage()) << name;
    }
    if (ratio == 2.0) {
      QImage twice(QStringLiteral(":/art/%1@2x.png").arg(QLatin1String(name)));
      EXPECT_EQ(shown.toImage().convertToFormat(QImage::Format_ARGB32), twice.convertToFormat(QImage::Format_ARGB32))
          << name << ": the drawing at twice the size, not the small one blown up";
    }
  }
}

}  // namespace
