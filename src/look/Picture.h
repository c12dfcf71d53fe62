#pragma once
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tq::gui {

// A picture of the artwork (":/art/name.png") for the screens the program shows on: where they
// are denser than the design (a scale factor above 1: 125 %, 150 %, 200 %), the picture drawn at
// twice the size ("name@2x.png") brought to the screen's pixels, with the same size on screen;
// otherwise, or when there is no such drawing, the picture itself.
QPixmap ArtPicture(const QString& path);

// The program's icon (":/art/icon.png"), made once for the windows and the tray. The artwork must
// be registered first (tq::InitArtwork()).
const QIcon& AppIcon();

}  // namespace tq::gui
