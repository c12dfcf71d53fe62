#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

// The three skinned controls of the dialogs: a caption panel that fills a dialog and contains
// its other controls, a caption label beside an input box, and a push button. They are painted
// by hand; their persisted settings are Qt properties.
namespace TQOcx {

// The dialogs' font: "굴림" 9 pt, or a Korean font that exists here when it does not.
QFont DialogFont();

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

class btnButton : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString caption READ caption WRITE setCaption)
  Q_PROPERTY(int imagetype READ imagetype WRITE setImagetype)

 public:
  explicit btnButton(QWidget* parent = nullptr);
  QString caption() const { return caption_; }
  void setCaption(const QString& caption);
  int imagetype() const { return imagetype_; }
  void setImagetype(int type);

 signals:
  void Click();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString caption_;
  int imagetype_ = 0;
  bool pressed_ = false;
  bool hovered_ = false;
};

}  // namespace TQOcx
