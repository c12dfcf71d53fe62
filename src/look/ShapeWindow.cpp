#include "look/ShapeWindow.h"

#include <QRegion>
#include <QWidget>
#include <cmath>
#include <cstdint>

namespace tq::gui {

namespace {

// Nearest integer with halves going to the even neighbour, independent of the FPU rounding mode.
int32_t RoundHalfEven(double value) {
  double floorValue = std::floor(value);
  double diff = value - floorValue;
  double result;
  if (diff < 0.5) {
    result = floorValue;
  } else if (diff > 0.5) {
    result = floorValue + 1.0;
  } else {
    result = std::fmod(floorValue, 2.0) == 0.0 ? floorValue : floorValue + 1.0;
  }
  return static_cast<int32_t>(result);
}

// The divisor stays 15 whatever the screen's real density: the outline is defined in design pixels.
constexpr double kOutlineTwipsPerPixel = 15.0;

}  // namespace

QPolygon ShapePolygon(double widthTwips, double heightTwips) {
  // The sizes are read as single-precision values, as the outline has always been computed.
  const double w = static_cast<float>(widthTwips) / kOutlineTwipsPerPixel;
  const double h = static_cast<float>(heightTwips) / kOutlineTwipsPerPixel;
  const int W = RoundHalfEven(w);
  const int H = RoundHalfEven(h);
  QPolygon polygon;
  polygon << QPoint(0, 5) << QPoint(1, 3) << QPoint(3, 1) << QPoint(5, 0)                            // top-left cut
          << QPoint(RoundHalfEven(w - 5.0), 0) << QPoint(RoundHalfEven(w - 2.0), 2) << QPoint(W, 6)  // top-right cut
          << QPoint(W, H) << QPoint(0, H);
  return polygon;
}

void ShapeWindow(QWidget* window) {
  // The outer size includes a frame where the window has one; the suite's dialogs have none.
  const QSize outer = window->frameGeometry().size();
  const QPolygon polygon =
      ShapePolygon(double(outer.width()) * kOutlineTwipsPerPixel, double(outer.height()) * kOutlineTwipsPerPixel);
  window->setMask(QRegion(polygon, Qt::OddEvenFill));
}

}  // namespace tq::gui
