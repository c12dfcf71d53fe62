// main() for GoogleTest suites that need a QApplication (widget and X11 tests).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdlib>

int main(int argc, char** argv) {
  // A private runtime folder keeps QStandardPaths quiet and the single-instance lock apart.
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR")) {
    QDir().mkpath(QString::fromLocal8Bit(rt));
    QFile::setPermissions(QString::fromLocal8Bit(rt), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner);
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
