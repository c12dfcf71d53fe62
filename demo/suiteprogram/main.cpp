// A stand-in for one of the suite's programs, for the demo and the end-to-end test: a window that
// shows which program it stands for (its own file name) and the launcher handle it was given.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
  const QString handle = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("(없음)");

  QWidget window;
  window.setWindowTitle(name);
  auto* layout = new QVBoxLayout(&window);
  auto* title = new QLabel(name);
  QFont big = title->font();
  big.setPointSize(16);
  big.setBold(true);
  title->setFont(big);
  title->setObjectName("programName");
  auto* handleLabel = new QLabel(QStringLiteral("실행기 핸들: %1").arg(handle));
  handleLabel->setObjectName("launcherHandle");
  layout->addWidget(title);
  layout->addWidget(handleLabel);
  window.resize(320, 140);
  window.show();
  return app.exec();
}
