#include "look/QtMessageBoxes.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "look/TQOcx.h"
#include "platform/Log.h"

namespace tq::gui {

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QMessageBox::Icon ToQtIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Critical:
      return QMessageBox::Critical;
    case MsgIcon::Question:
      return QMessageBox::Question;
    case MsgIcon::Exclamation:
      return QMessageBox::Warning;
    case MsgIcon::Information:
      return QMessageBox::Information;
    case MsgIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

MsgAnswer QtMessageBoxes::Show(std::string_view text, std::string_view title, MsgIcon icon, MsgButtons buttons,
                               MsgAnswer defaultAnswer) {
  // Whatever the user is told also goes to the log, for whoever is asked why later.
  const LogLevel level = icon == MsgIcon::Critical      ? LogLevel::Error
                         : icon == MsgIcon::Exclamation ? LogLevel::Warning
                                                        : LogLevel::Info;
  Log(level, std::string(title.empty() ? "(no title)" : title) + ": " + std::string(text));
  QMessageBox box(ToQtIcon(icon), FromUtf8(title), FromUtf8(text), QMessageBox::NoButton, QApplication::activeWindow());
  box.setFont(TQOcx::DialogFont());
  box.setTextFormat(Qt::PlainText);
  if (buttons == MsgButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(defaultAnswer == MsgAnswer::No ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    // The translation adds mnemonics ("예(&Y)"); the suite's boxes read plain "예" and "아니요".
    box.button(QMessageBox::Yes)->setText(QStringLiteral("예"));
    box.button(QMessageBox::No)->setText(QStringLiteral("아니요"));
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("확인"));
  }
  const int result = box.exec();
  if (buttons == MsgButtons::YesNo) return result == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
  return MsgAnswer::Ok;
}

void InstallKoreanTranslations() {
  static QTranslator* installed = nullptr;
  if (installed) return;
  auto* translator = new QTranslator(qApp);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (translator->load(QStringLiteral("qtbase_ko"), folder)) {
    QCoreApplication::installTranslator(translator);
    installed = translator;
  } else {
    delete translator;
  }
}

}  // namespace tq::gui
