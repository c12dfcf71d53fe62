#include "look/Picture.h"

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <cmath>

namespace tq::gui {

namespace {

// Decoded straight from the resource, past Qt's pixmap cache: each picture is decoded once by the
// window that shows it and goes with that window (the start-up and login pictures are not kept
// for the rest of the day in the cache).
QPixmap Decode(const QString& path) { return QPixmap::fromImage(QImage(path)); }

}  // namespace

QPixmap ArtPicture(const QString& path) {
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  if (ratio <= 1.0) return Decode(path);
  QString denser = path;
  denser.insert(denser.lastIndexOf(QLatin1Char('.')), QStringLiteral("@2x"));
  QImage twice(denser);
  if (twice.isNull()) return Decode(path);
  // Exactly the screen's pixels for the picture's size on screen: at 2 the drawing as it is,
  // between 1 and 2 (or above) smoothly resampled from it, never blown up from the small one. The
  // plain picture is only asked for its size, not decoded.
  const QSize plain = QImageReader(path).size();
  if (!plain.isValid()) return Decode(path);
  const QSize device(int(std::lround(plain.width() * ratio)), int(std::lround(plain.height() * ratio)));
  if (twice.size() != device) twice = twice.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QPixmap shown = QPixmap::fromImage(std::move(twice));
  shown.setDevicePixelRatio(ratio);
  return shown;
}

const QIcon& AppIcon() {
  // Decoded once (QIcon reads its file when made); every window and the tray share it.
  static const QIcon icon(QStringLiteral(":/art/icon.png"));
  return icon;
}

}  // namespace tq::gui
