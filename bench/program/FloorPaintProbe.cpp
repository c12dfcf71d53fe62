// The floor for the program's start: what any Qt program that shows the same two windows in turn
// must do. A frameless window of the start-up window's size with the start-up picture, shown;
// on the next turn of the event loop (where the program starts its update pass) it goes and a
// frameless window of the login's size with Korean text in the dialogs' font comes. Prints
// CLOCK_MONOTONIC (ns) when the second window's first pixels reach the screen, and ends.
#include <QApplication>
#include <QLabel>
#include <QPixmap>

#include "Artwork.h"
#include "PaintWatch.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  tq::InitArtwork();

  QWidget startup(nullptr, Qt::Window | Qt::FramelessWindowHint);
  startup.resize(254, 228);
  QLabel picture(&startup);
  picture.setGeometry(5, 5, 236, 169);
  picture.setPixmap(QPixmap(QStringLiteral(":/art/startup.png")));

  QWidget text(nullptr, Qt::Window | Qt::FramelessWindowHint);
  text.resize(246, 309);
  text.setFont(QFont(QStringLiteral("NanumGothic"), 9));
  QLabel korean(QStringLiteral("사용자ID 저장 · 로 그 인 · 종   료"), &text);
  korean.setGeometry(10, 10, 226, 40);

  startup.show();
  QMetaObject::invokeMethod(
      &app,
      [&] {
        startup.hide();
        WatchFirstPaint(&text);
        text.show();
      },
      Qt::QueuedConnection);
  return app.exec();
}
