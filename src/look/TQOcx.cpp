#include "look/TQOcx.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <climits>
#include <vector>

#include "look/Accessible.h"
#include "look/ShapeWindow.h"

namespace TQOcx {

QFont DialogFont() {
  // "굴림" is the suite's dialog face; where it is not installed a Korean face of similar
  // proportions takes its place, so Hangul never falls back to boxes. The faces are looked up in
  // the list of installed families the font database reads anyway: asking for each name on its
  // own (or letting font matching try a missing one first) costs a fontconfig query per name.
  // Windows lists a face under its name in the system's language ("나눔고딕" on a Korean
  // system), fontconfig under its English one: both are looked for. "맑은 고딕" comes with every
  // Windows, also where the older "굴림" was left out.
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    for (const QString& name :
         {QStringLiteral("굴림"), QStringLiteral("Gulim"), QStringLiteral("NanumGothic"), QStringLiteral("나눔고딕"),
          QStringLiteral("NanumBarunGothic"), QStringLiteral("나눔바른고딕"), QStringLiteral("맑은 고딕"),
          QStringLiteral("Malgun Gothic"), QStringLiteral("Noto Sans CJK KR")})
      if (installed.contains(name, Qt::CaseInsensitive)) return name;
    return QStringLiteral("Sans Serif");
  }();
  QFont font(family, 9);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

void DrawFocusMark(QPainter& p, const QRectF& r, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  QColor ring = colour;
  ring.setAlpha(200);
  p.setPen(QPen(ring, 1, Qt::DotLine));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r.adjusted(3, 3, -3, -3), 2, 2);
  p.restore();
}

QColor FocusMarkColour() { return QColor(0x24, 0x4A, 0x80); }

namespace {

// The palette the three controls share: a cool steel blue for titles and actions, slate for
// closing buttons, on the dialogs' light grey.
const QColor kTitleTop(0x3E, 0x6F, 0xB0);
const QColor kTitleBottom(0x24, 0x4A, 0x80);
const QColor kFrameDark(0x5A, 0x64, 0x70);
const QColor kFrameLight(0xFF, 0xFF, 0xFF);

// The height of the caption strip at the top of a panel. The first row of controls on every
// dialog begins 21 pixels down.
constexpr int kCaptionHeight = 18;

// The panel fills its dialog, so the window's outline is its own: the same nine points, in
// pixels exactly as the window's mask has them.
QRegion PanelOutline(const QSize& size) {
  return QRegion(tq::gui::ShapePolygon(size.width() * 15.0, size.height() * 15.0), Qt::OddEvenFill);
}

// The outermost pixels of a region: each row's first and last pixel, and where a row reaches
// further out than the row above, the run that closes the gap (so the cut corners get an
// unbroken edge), and the whole top and bottom rows.
void DrawRegionEdge(QPainter& p, const QRegion& region, int height) {
  std::vector<std::pair<int, int>> rows(size_t(std::max(height, 0)), {INT_MAX, INT_MIN});
  for (const QRect& r : region) {
    for (int y = std::max(r.top(), 0); y <= r.bottom() && y < height; ++y) {
      rows[size_t(y)].first = std::min(rows[size_t(y)].first, r.left());
      rows[size_t(y)].second = std::max(rows[size_t(y)].second, r.right());
    }
  }
  int previous = -1;
  for (int y = 0; y < height; ++y) {
    const auto [left, right] = rows[size_t(y)];
    if (left > right) continue;
    const bool last = y + 1 >= height || rows[size_t(y + 1)].first > rows[size_t(y + 1)].second;
    if (previous < 0 || last) {
      p.drawLine(left, y, right, y);
    } else {
      const auto [aboveLeft, aboveRight] = rows[size_t(previous)];
      p.drawLine(left, y, std::max(left, aboveLeft - 1), y);
      p.drawLine(std::min(right, aboveRight + 1), y, right, y);
    }
    previous = y;
  }
}

struct ButtonColours {
  QColor top, bottom, border, text;
};

ButtonColours ButtonLook(int imagetype) {
  switch (imagetype) {
    case 5:  // the dialog's action: strong blue
      return {QColor(0x5B, 0x93, 0xD8), QColor(0x2A, 0x5C, 0xA4), QColor(0x1E, 0x44, 0x7C), Qt::white};
    case 4:  // closing the dialog: slate grey
      return {QColor(0x8E, 0x98, 0xA6), QColor(0x5A, 0x65, 0x74), QColor(0x43, 0x4B, 0x57), Qt::white};
    case 3:  // a warning action: amber
      return {QColor(0xF2, 0xB5, 0x5A), QColor(0xD0, 0x84, 0x1E), QColor(0x9C, 0x60, 0x12), QColor(0x3A, 0x22, 0x00)};
    case 2:  // a confirming action: green
      return {QColor(0x6C, 0xC0, 0x7A), QColor(0x32, 0x8A, 0x45), QColor(0x24, 0x66, 0x33), Qt::white};
    default:  // a plain button: light face with dark text
      return {QColor(0xFB, 0xFB, 0xFB), QColor(0xD4, 0xD8, 0xDE), QColor(0x8A, 0x92, 0x9C), QColor(0x20, 0x20, 0x20)};
  }
}

struct TitleColours {
  QColor top, bottom, border, text, accent;
};

TitleColours TitleLook(int colortype) {
  switch (colortype) {
    case 3:  // a label that asks for attention
      return {QColor(0xFF, 0xE9, 0xC2), QColor(0xF6, 0xCC, 0x82), QColor(0xC8, 0x8A, 0x2A), QColor(0x5A, 0x32, 0x00),
              QColor(0xD9, 0x7A, 0x00)};
    case 2:
      return {QColor(0xE4, 0xF4, 0xE6), QColor(0xC2, 0xE2, 0xC6), QColor(0x7C, 0xAE, 0x84), QColor(0x1E, 0x4A, 0x26),
              QColor(0x3C, 0x8C, 0x4A)};
    case 1:
      return {QColor(0xF6, 0xF6, 0xF6), QColor(0xDA, 0xDA, 0xDA), QColor(0x9A, 0x9A, 0x9A), QColor(0x30, 0x30, 0x30),
              QColor(0x80, 0x80, 0x80)};
    default:
      return {QColor(0xEE, 0xF3, 0xFA), QColor(0xCC, 0xDA, 0xEC), QColor(0x8C, 0xA4, 0xC4), QColor(0x1C, 0x33, 0x55),
              QColor(0x3E, 0x6F, 0xB0)};
  }
}

}  // namespace

// ----- xPanel -----------------------------------------------------------------------------

xPanel::xPanel(QWidget* parent) : QWidget(parent) {
  tq::gui::InstallAccessibleRoles();
  setFont(DialogFont());
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void xPanel::setCaption(const QString& caption) {
  caption_ = caption;
  setAccessibleName(tq::gui::SpokenCaption(caption));
  update();
}

void xPanel::setBackcolor(const QColor& color) {
  backcolor_ = color;
  update();
}

void xPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), backcolor_);
  p.setRenderHint(QPainter::Antialiasing, false);

  // Caption strip.
  QLinearGradient strip(0, 0, 0, kCaptionHeight);
  strip.setColorAt(0.0, kTitleTop);
  strip.setColorAt(1.0, kTitleBottom);
  const QRegion outline = PanelOutline(size());
  p.save();
  p.setClipRegion(outline);
  p.fillRect(QRectF(0, 0, width(), kCaptionHeight), strip);
  // A soft highlight on the strip's upper half.
  QLinearGradient gloss(0, 0, 0, kCaptionHeight / 2);
  gloss.setColorAt(0.0, QColor(255, 255, 255, 70));
  gloss.setColorAt(1.0, QColor(255, 255, 255, 10));
  p.fillRect(QRectF(0, 0, width(), kCaptionHeight / 2), gloss);
  p.restore();
  p.setPen(QColor(0x1A, 0x36, 0x60));
  p.drawLine(0, kCaptionHeight, width(), kCaptionHeight);
  p.setPen(QColor(255, 255, 255, 160));
  p.drawLine(1, kCaptionHeight + 1, width() - 2, kCaptionHeight + 1);

  // Caption text, with a faint shadow.
  QFont captionFont = font();
  captionFont.setBold(true);
  p.setFont(captionFont);
  const QRect textRect(10, 0, width() - 20, kCaptionHeight);
  p.setPen(QColor(0, 0, 0, 90));
  p.drawText(textRect.translated(1, 1), Qt::AlignVCenter | Qt::AlignLeft, caption_);
  p.setPen(Qt::white);
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, caption_);
  // A small mark at the right end of the strip.
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 150));
  p.drawEllipse(QPointF(width() - 14.5, kCaptionHeight / 2.0 + 0.5), 2.5, 2.5);
  p.setBrush(QColor(255, 255, 255, 90));
  p.drawEllipse(QPointF(width() - 22.5, kCaptionHeight / 2.0 + 0.5), 2.0, 2.0);

  // Frame along the outline: dark outside, light inside.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setBrush(Qt::NoBrush);
  p.setPen(kFrameDark);
  DrawRegionEdge(p, outline, height());
  p.setPen(kFrameLight);
  p.drawLine(1, kCaptionHeight + 2, 1, height() - 2);
  p.setPen(backcolor_.darker(112));
  p.drawLine(2, height() - 2, width() - 2, height() - 2);
  p.drawLine(width() - 2, kCaptionHeight + 2, width() - 2, height() - 2);
}

// ----- lTitle -----------------------------------------------------------------------------

lTitle::lTitle(QWidget* parent) : QWidget(parent) {
  tq::gui::InstallAccessibleRoles();
  setFont(DialogFont());
  setAttribute(Qt::WA_TranslucentBackground);
}

void lTitle::setCaption(const QString& caption) {
  caption_ = caption;
  setAccessibleName(tq::gui::SpokenCaption(caption));
  update();
}

void lTitle::setColortype(int type) {
  colortype_ = type;
  update();
}

void lTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const TitleColours look = TitleLook(colortype_);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient face(0, 0, 0, height());
  face.setColorAt(0.0, look.top);
  face.setColorAt(1.0, look.bottom);
  p.setPen(look.border);
  p.setBrush(face);
  p.drawRoundedRect(r, 3, 3);
  // An accent bar on the left edge ties the label to its input box.
  p.setPen(Qt::NoPen);
  p.setBrush(look.accent);
  p.drawRoundedRect(QRectF(2.5, 3.5, 3, height() - 7), 1.5, 1.5);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(look.text);
  p.setFont(font());
  p.drawText(rect().adjusted(6, 0, 0, 0), Qt::AlignCenter, caption_);
}

// ----- btnButton --------------------------------------------------------------------------

btnButton::btnButton(QWidget* parent) : QAbstractButton(parent) {
  setFont(DialogFont());
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, &btnButton::Click);
}

void btnButton::setCaption(const QString& caption) {
  setText(caption);
  setAccessibleName(tq::gui::SpokenCaption(caption));
  update();
}

void btnButton::setImagetype(int type) {
  imagetype_ = type;
  update();
}

void btnButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  ButtonColours look = ButtonLook(imagetype_);
  // Held down with the pointer still over it (the button lets go of "down" when the pointer
  // leaves while pressed).
  const bool sunk = isDown();
  if (!isEnabled()) {
    look = {QColor(0xEE, 0xEE, 0xEE), QColor(0xD8, 0xD8, 0xD8), QColor(0xB0, 0xB0, 0xB0), QColor(0x9A, 0x9A, 0x9A)};
  } else if (sunk) {
    std::swap(look.top, look.bottom);
    look.top = look.top.darker(110);
  } else if (hovered_) {
    look.top = look.top.lighter(112);
    look.bottom = look.bottom.lighter(112);
  }
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
  // Drop shadow under the button.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawRoundedRect(r.translated(0, 1), 4, 4);
  QLinearGradient face(0, 0, 0, height());
  face.setColorAt(0.0, look.top);
  face.setColorAt(1.0, look.bottom);
  p.setPen(look.border);
  p.setBrush(face);
  p.drawRoundedRect(r, 4, 4);
  if (!sunk) {
    // Gloss on the upper half.
    QLinearGradient gloss(0, 0, 0, height() / 2.0);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -r.height() / 2.0), 3, 3);
  }
  if (hasFocus()) DrawFocusMark(p, r, look.border.darker(130));
  p.setRenderHint(QPainter::Antialiasing, false);
  const QRect textRect = rect().adjusted(0, 0, 0, -1).translated(sunk ? QPoint(1, 1) : QPoint());
  QFont f = font();
  if (imagetype_ == 4 || imagetype_ == 5) f.setBold(true);
  p.setFont(f);
  if (isEnabled() && look.text == QColor(Qt::white)) {
    p.setPen(QColor(0, 0, 0, 80));
    p.drawText(textRect.translated(0, 1), Qt::AlignCenter, text());
  }
  p.setPen(look.text);
  p.drawText(textRect, Qt::AlignCenter, text());
}

void btnButton::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!event->isAutoRepeat()) click();
      event->accept();
      return;
    default:
      // Arrows and the rest as any widget: the button class's own arrow moves and Space release
      // are not the suite's.
      QWidget::keyPressEvent(event);
  }
}

void btnButton::keyReleaseEvent(QKeyEvent* event) { QWidget::keyReleaseEvent(event); }

void btnButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void btnButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace TQOcx
