#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

// The three skinned controls of the dialogs: a caption panel that fills a dialog and contains
// its other controls, a caption label beside an input box, and a push button. They are painted
// by hand; their persisted settings are Qt properties.
namespace TQOcx {

// The dialogs' font: "굴림" 9 pt, or a Korean font that exists here when it does not.
QFont DialogFont();

// The look's keyboard-focus mark: a dotted rounded ring just inside `r`.
void DrawFocusMark(QPainter& p, const QRectF& r, const QColor& colour);
// The ring's colour where nothing of its own is given (the caption strip's dark blue).
QColor FocusMarkColour();

class xPanel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString caption READ caption WRITE setCaption)
  Q_PROPERTY(QColor backcolor READ backcolor WRITE setBackcolor)

 public:
  explicit xPanel(QWidget* parent = nullptr);
  QString caption() const { return caption_; }
  void setCaption(const QString& caption);
  QColor backcolor() const { return backcolor_; }
  void setBackcolor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
  QColor backcolor_{0xE0, 0xE0, 0xE0};
};

class lTitle : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString caption READ caption WRITE setCaption)
  Q_PROPERTY(int colortype READ colortype WRITE setColortype)

 public:
  explicit lTitle(QWidget* parent = nullptr);
  QString caption() const { return caption_; }
  void setCaption(const QString& caption);
  int colortype() const { return colortype_; }
  void setColortype(int type);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
  int colortype_ = 0;
};

// A Qt push button underneath (screen readers read it as one, named by its caption), painted by
// hand. Space, Enter and Return click it at once, on the key press.
class btnButton : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(QString caption READ caption WRITE setCaption)
  Q_PROPERTY(int imagetype READ imagetype WRITE setImagetype)

 public:
  explicit btnButton(QWidget* parent = nullptr);
  QString caption() const { return text(); }
  void setCaption(const QString& caption);
  int imagetype() const { return imagetype_; }
  void setImagetype(int type);

 signals:
  void Click();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int imagetype_ = 0;
  bool hovered_ = false;
};

}  // namespace TQOcx
