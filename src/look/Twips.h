#pragma once
#include <QRect>

namespace tq::gui {

// Window geometry is given in twips; 15 twips are one pixel at the design resolution.
inline constexpr int kTwipsPerPixel = 15;
inline int Px(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }
inline QRect TwipsRect(int left, int top, int width, int height) {
  return QRect(Px(left), Px(top), Px(width), Px(height));
}

}  // namespace tq::gui
