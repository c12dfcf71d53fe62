#include "look/Picture.h"

#include <QGuiApplication>
#include <cmath>

namespace tq::gui {

QPixmap ArtPicture(const QString& path) {
  QPixmap plain(path);
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  if (ratio <= 1.0 || plain.isNull()) return plain;
  QString denser = path;
  denser.insert(denser.lastIndexOf(QLatin1Char('.')), QStringLiteral("@2x"));
  QPixmap twice(denser);
  if (twice.isNull()) return plain;
  // Exactly the screen's pixels for the picture's size on screen: at 2 the drawing as it is,
  // between 1 and 2 (or above) smoothly resampled from it, never blown up from the small one.
  const QSize device(int(std::lround(plain.width() * ratio)), int(std::lround(plain.height() * ratio)));
  if (twice.size() != device) twice = twice.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  twice.setDevicePixelRatio(ratio);
  return twice;
}

}  // namespace tq::gui
