#pragma once
#include <QPolygon>

class QWidget;

namespace tq::gui {

// The suite's outline: nine points from the window's outer size in twips (divided by the
// constant 15, rounded half to even), the two top corners cut off.
QPolygon ShapePolygon(double widthTwips, double heightTwips);

// Clips the window to that outline (setMask, odd-even fill). Applied once, before first show.
void ShapeWindow(QWidget* window);

}  // namespace tq::gui
