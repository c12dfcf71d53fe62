// The floor for the launcher's memory: a Qt Widgets program with one frameless window of the
// launcher's size on screen, showing Korean text in the dialogs' font, kept open until ended.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window.setWindowTitle(QStringLiteral("tq-floor-window"));
  window.setFont(QFont(QStringLiteral("NanumGothic"), 9));
  window.resize(133, 364);
  QLabel id(QStringLiteral("사용자ID : hong"), &window);
  id.move(8, 63);
  QLabel name(QStringLiteral("사용자명 : 홍길동"), &window);
  name.move(8, 81);
  window.show();
  return app.exec();
}
