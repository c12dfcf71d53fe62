#include "look/QtMessageBoxes.h"

#include <QApplication>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTranslator>
#include <algorithm>

#include "look/TQOcx.h"
#include "look/WindowLook.h"
#include "platform/Log.h"
#include "platform/WindowState.h"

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

// A box narrower than this shows no title under the usual window managers: their buttons and
// the icon take the whole title bar (the empty "에러" box was a blank strip).
constexpr int kMinimumBoxWidth = 240;

// The box centred over its window and kept on that window's screen, whatever the window
// manager would choose by itself.
void PlaceOver(QMessageBox& box, QWidget* owner) {
  const QSize size = box.frameGeometry().size();
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect over = owner ? owner->frameGeometry() : area;
  QPoint at = over.center() - QPoint(size.width() / 2, size.height() / 2);
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
  box.move(at);
}

// A box that places itself once its own show has given it its final size.
class PlacedMessageBox : public QMessageBox {
 public:
  PlacedMessageBox(Icon icon, const QString& title, const QString& text, QWidget* owner)
      : QMessageBox(icon, title, text, NoButton, owner), owner_(owner) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    PlaceOver(*this, owner_);
  }

 private:
  QPointer<QWidget> owner_;
};

}  // namespace

MsgAnswer QtMessageBoxes::Show(std::string_view text, std::string_view title, MsgIcon icon, MsgButtons buttons,
                               MsgAnswer defaultAnswer) {
  // Whatever the user is told also goes to the log, for whoever is asked why later.
  const LogLevel level = icon == MsgIcon::Critical      ? LogLevel::Error
                         : icon == MsgIcon::Exclamation ? LogLevel::Warning
                                                        : LogLevel::Info;
  Log(level, std::string(title.empty() ? "(no title)" : title) + ": " + std::string(text));
  // Every box goes over the window it belongs to, active or not (the launcher need not be the
  // active window when its exit picture is used).
  QPointer<QWidget> owner = MessageBoxOwner();
  PlacedMessageBox box(ToQtIcon(icon), FromUtf8(title), FromUtf8(text), owner);
  box.setFont(TQOcx::DialogFont());
  box.setTextFormat(Qt::PlainText);
  box.setAccessibleName(FromUtf8(title));
  box.setAccessibleDescription(FromUtf8(text));
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(kMinimumBoxWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0,
                  1, grid->columnCount());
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
  // The window the box was over waits for typing again: it takes the keyboard back, since the
  // window manager does not give it to a window without a taskbar button.
  if (owner && owner->isVisible() && owner->property("tqTakesKeyboard").toBool()) tq::TakeKeyboard(owner);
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
