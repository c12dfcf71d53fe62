#include "look/Accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QStringList>

#include "look/PictureButton.h"
#include "look/TQOcx.h"

namespace tq::gui {

QString SpokenCaption(const QString& caption) {
  const QStringList words = caption.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.size() < 2) return caption.trimmed();
  for (const QString& word : words)
    if (word.size() != 1) return caption.simplified();
  return words.join(QString());
}

namespace {

// A picture that acts as a button: read as a push button with its caption, and pressed from
// the screen reader as by Enter.
class AccessiblePictureButton : public QAccessibleWidget {
 public:
  explicit AccessiblePictureButton(PictureButton* button) : QAccessibleWidget(button, QAccessible::Button) {
    addControllingSignal(QStringLiteral("activated()"));
  }
  QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
  void doAction(const QString& name) override {
    if (name == pressAction())
      static_cast<PictureButton*>(widget())->activate();
    else
      QAccessibleWidget::doAction(name);
  }
};

QAccessibleInterface* LookRoles(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  // The program's own frameless windows that are no dialog (the login, the launcher) are read as
  // windows named by their titles, not as nameless fillers. Asked for the window's own class
  // only, so a class further up (a dialog's) keeps Qt's reading.
  if (widget->isWindow() && widget->property(kOwnWindowProperty).toBool() &&
      className == QLatin1String(widget->metaObject()->className()) && !qobject_cast<QDialog*>(widget))
    return new QAccessibleWidget(widget, QAccessible::Window);
  if (className == QLatin1String("TQOcx::xPanel")) return new QAccessibleWidget(widget, QAccessible::Pane);
  if (className == QLatin1String("TQOcx::lTitle")) return new QAccessibleWidget(widget, QAccessible::StaticText);
  if (className == QLatin1String("tq::gui::PictureButton"))
    return new AccessiblePictureButton(static_cast<PictureButton*>(widget));
  return nullptr;
}

}  // namespace

void InstallAccessibleRoles() {
  static const bool installed = [] {
    QAccessible::installFactory(&LookRoles);
    return true;
  }();
  (void)installed;
}

}  // namespace tq::gui
