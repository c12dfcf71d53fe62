#include "look/CapsLockHint.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>

#include "look/TQOcx.h"
#include "platform/WindowState.h"

namespace tq::gui {

namespace {

// The hint: a tip window of its own (it never takes the focus or the pointer), painted like the
// caption label that asks for attention, with a point towards the box.
class Hint : public QLabel {
 public:
  Hint() : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("CapsLockHint"));
    setText(QString::fromUtf8(kCapsLockHintText));
    setAccessibleName(text());
    setFont(TQOcx::DialogFont());
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    const QFontMetrics metrics(font());
    resize(metrics.horizontalAdvance(text()) + kPoint + 16, metrics.height() + 10);
  }
  // The side the point is drawn on: towards the box, left when the hint is to its right.
  void setPointLeft(bool left) {
    pointLeft_ = left;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal mid = height() / 2.0;
    const QRectF body = pointLeft_ ? QRectF(kPoint + 0.5, 0.5, width() - kPoint - 1.0, height() - 1.0)
                                   : QRectF(0.5, 0.5, width() - kPoint - 1.0, height() - 1.0);
    QPainterPath shape;
    shape.addRoundedRect(body, 3, 3);
    QPainterPath point;
    if (pointLeft_) {
      point.moveTo(body.left() + 1, mid - kPoint);
      point.lineTo(0.5, mid);
      point.lineTo(body.left() + 1, mid + kPoint);
    } else {
      point.moveTo(body.right() - 1, mid - kPoint);
      point.lineTo(width() - 0.5, mid);
      point.lineTo(body.right() - 1, mid + kPoint);
    }
    point.closeSubpath();
    shape = shape.united(point);
    // The attention colours of the caption label.
    QLinearGradient face(0, 0, 0, height());
    face.setColorAt(0.0, QColor(0xFF, 0xE9, 0xC2));
    face.setColorAt(1.0, QColor(0xF6, 0xCC, 0x82));
    p.setPen(QColor(0xC8, 0x8A, 0x2A));
    p.setBrush(face);
    p.drawPath(shape);
    p.setPen(QColor(0x5A, 0x32, 0x00));
    p.drawText(body.adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  static constexpr int kPoint = 6;
  bool pointLeft_ = true;
};

class CapsLockWatch : public QObject {
 public:
  explicit CapsLockWatch(QLineEdit* box) : QObject(box), box_(box) { box->installEventFilter(this); }
  ~CapsLockWatch() override { delete hint_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != box_) return false;
    switch (event->type()) {
      case QEvent::FocusIn:
        Update();
        break;
      case QEvent::FocusOut:
      case QEvent::Hide:
        Hide();
        break;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        // The lock changes on the key itself; any other key also shows a state changed while
        // the program was not looking.
        Update();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Update() {
    if (box_->hasFocus() && box_->isVisible() && tq::CapsLockOn())
      Show();
    else
      Hide();
  }

  void Show() {
    if (!hint_) hint_ = new Hint;
    QWidget* window = box_->window();
    const QRect frame = window->frameGeometry();
    const int y = box_->mapToGlobal(QPoint(0, box_->height() / 2)).y() - hint_->height() / 2;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(frame.topLeft(), QSize(1 << 14, 1 << 14));
    // Beside the window, right if there is room, else left: never over the window's own controls.
    const bool right = frame.right() + 2 + hint_->width() <= area.right();
    hint_->setPointLeft(right);
    hint_->move(right ? frame.right() + 2 : frame.left() - 2 - hint_->width(), y);
    if (!hint_->isVisible()) hint_->show();
    hint_->raise();
    box_->setAccessibleDescription(hint_->text());
  }

  void Hide() {
    if (hint_ && hint_->isVisible()) hint_->hide();
    if (!box_->accessibleDescription().isEmpty()) box_->setAccessibleDescription(QString());
  }

  QLineEdit* box_;
  QPointer<Hint> hint_;
};

}  // namespace

void WatchCapsLock(QLineEdit* box) { new CapsLockWatch(box); }

}  // namespace tq::gui
