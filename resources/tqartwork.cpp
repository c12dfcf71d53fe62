// Draws every picture of the program into one folder (resources/art by default), each twice: at
// its own size and at twice that ("name@2x.png", for screens of twice the density; the windows
// pick it there, with the same size on screen). The pictures are committed; run this again after
// changing a drawing:
//   cmake --build <build> --target tqartwork && QT_QPA_PLATFORM=offscreen <build>/resources/tqartwork resources/art
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <array>
#include <cstdio>

namespace {

// The folder every picture is written under. main sets it once, from the first argument or "art",
// before anything is drawn.
QString gOut;
// 1 for the pictures at their own size, 2 for the "@2x" ones: every drawing works in the same
// coordinates, on an image of that many pixels per unit.
int gScale = 1;

bool Save(const QImage& image, const QString& baseName) {
  QString name = baseName;
  if (gScale != 1) name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("@%1x").arg(gScale));
  const QString path = gOut + "/" + name;
  QDir().mkpath(QFileInfo(path).path());
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "tqartwork: cannot write %s\n", qPrintable(path));
    return false;
  }
  // The size printed is in pixels. At scale 2 the 239 by 170 login picture prints as 478x340.
  std::printf("%s %dx%d\n", qPrintable(name), image.width(), image.height());
  return true;
}

// Allocates w*gScale by h*gScale pixels and sets that device pixel ratio, so a painter on the
// image still works in w by h units. For example, Blank(133, 364) at scale 2 holds 266 by 728
// pixels. The default fill is transparent.
QImage Blank(int w, int h, QColor fill = Qt::transparent) {
  QImage image(w * gScale, h * gScale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(gScale);
  image.fill(fill);
  return image;
}

// The part of a picture within `r`, given in the drawing's coordinates.
QImage Cut(const QImage& image, const QRect& r) {
  // copy() works in pixels, so the rectangle is scaled first. At scale 2, kExit (10, 324, 116, 30)
  // copies 232 by 60 pixels from (20, 648). Setting the ratio again lets a painter on the part use
  // r's own size as its coordinates.
  QImage part = image.copy(QRect(r.topLeft() * gScale, r.size() * gScale));
  part.setDevicePixelRatio(gScale);
  return part;
}

// A pixel size rather than a point size keeps text in the same drawing units as everything else,
// at either scale.
QFont Hangul(int pixelSize, bool bold = false) {
  QFont f(QStringLiteral("NanumGothic"));
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

// The first family is optional. main only checks for the second, so the picture still renders when
// the first is absent.
QFont Logo(int pixelSize) {
  QFont f(QFontDatabase::hasFamily("NanumSquare") ? QStringLiteral("NanumSquare") : QStringLiteral("NanumGothic"));
  f.setPixelSize(pixelSize);
  f.setWeight(QFont::Black);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

// The suite's mark: a flag on a green, in a rounded badge.
void DrawMark(QPainter& p, const QRectF& r) {
  // save and restore leave the caller's pen, brush and hints as they were.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient badge(r.topLeft(), r.bottomLeft());
  badge.setColorAt(0, QColor(0x4F, 0xB0, 0x5E));
  badge.setColorAt(1, QColor(0x1E, 0x74, 0x36));
  p.setPen(QPen(QColor(255, 255, 255, 220), r.width() / 16.0));
  p.setBrush(badge);
  p.drawEllipse(r);
  // Every position is a multiple of u = width / 16, so the mark keeps its proportions at 36, 32 or
  // 24 units. At 36 units, u is 2.25 and the outline pen is 2.25 wide.
  const double u = r.width() / 16.0;
  const QPointF o = r.topLeft();
  // the green
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 70));
  p.drawEllipse(QRectF(o.x() + 3 * u, o.y() + 10.5 * u, 10 * u, 3 * u));
  // the pole
  p.setPen(QPen(Qt::white, 0.9 * u, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(o.x() + 7 * u, o.y() + 12 * u), QPointF(o.x() + 7 * u, o.y() + 3.2 * u));
  // the flag
  QPainterPath flag;
  // The flag starts at 7.3u, just right of the pole at 7u, and spans the pole's top 3.6u.
  flag.moveTo(o.x() + 7.3 * u, o.y() + 3.2 * u);
  flag.lineTo(o.x() + 12.2 * u, o.y() + 5.0 * u);
  flag.lineTo(o.x() + 7.3 * u, o.y() + 6.8 * u);
  flag.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF, 0xD2, 0x4A));
  p.drawPath(flag);
  // the ball
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(o.x() + 10.2 * u, o.y() + 11.4 * u), 0.9 * u, 0.9 * u);
  p.restore();
}

// A golf course at dusk: sky, far hills, the fairway and a green with its flag.
void DrawCourse(QPainter& p, int w, int h, bool morning) {
  // Shapes are placed as fractions of w and h. The only exceptions are the flag's small offsets,
  // which are in units. morning only picks the lighter sky colours. The painter is left with no
  // pen and a red brush, so callers set their own pen before drawing text.
  p.setRenderHint(QPainter::Antialiasing);
  // The sky gradient ends at 0.62h. Below that, its last colour continues, hidden by the hills.
  QLinearGradient sky(0, 0, 0, h * 0.62);
  if (morning) {
    sky.setColorAt(0, QColor(0x8C, 0xC4, 0xF0));
    sky.setColorAt(1, QColor(0xE8, 0xF4, 0xFC));
  } else {
    sky.setColorAt(0, QColor(0x5E, 0x9C, 0xDA));
    sky.setColorAt(1, QColor(0xD8, 0xEC, 0xFA));
  }
  p.fillRect(0, 0, w, h, sky);
  // sun glow
  QRadialGradient sun(w * 0.80, h * 0.20, h * 0.30);
  sun.setColorAt(0, QColor(255, 250, 220, 200));
  sun.setColorAt(1, QColor(255, 250, 220, 0));
  p.fillRect(0, 0, w, h, sun);
  // far hills
  QPainterPath far;
  far.moveTo(0, h * 0.55);
  far.cubicTo(w * 0.20, h * 0.40, w * 0.35, h * 0.48, w * 0.52, h * 0.44);
  far.cubicTo(w * 0.70, h * 0.40, w * 0.85, h * 0.50, w, h * 0.46);
  far.lineTo(w, h);
  far.lineTo(0, h);
  far.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x8D, 0xB8, 0xA0));
  p.drawPath(far);
  // fairway
  QPainterPath fair;
  fair.moveTo(0, h * 0.70);
  fair.cubicTo(w * 0.30, h * 0.56, w * 0.60, h * 0.66, w, h * 0.58);
  fair.lineTo(w, h);
  fair.lineTo(0, h);
  fair.closeSubpath();
  QLinearGradient grass(0, h * 0.56, 0, h);
  grass.setColorAt(0, QColor(0x6C, 0xBB, 0x5A));
  grass.setColorAt(1, QColor(0x2F, 0x7D, 0x3A));
  p.setBrush(grass);
  p.drawPath(fair);
  // mowing stripes
  p.setBrush(QColor(255, 255, 255, 18));
  // Six slanted strips, starting at x = -0.2w and stepping by 0.26w, reach from -47.8 to 262.9
  // when w is 239. Intersecting each strip with the fairway keeps it off the hills.
  for (int i = 0; i < 6; ++i) {
    QPainterPath stripe;
    const double x = -w * 0.2 + i * w * 0.26;
    stripe.moveTo(x, h);
    stripe.lineTo(x + w * 0.12, h);
    stripe.lineTo(x + w * 0.32, h * 0.6);
    stripe.lineTo(x + w * 0.26, h * 0.6);
    stripe.closeSubpath();
    p.drawPath(stripe.intersected(fair));
  }
  // the green and its flag
  const QPointF g(w * 0.24, h * 0.70);
  p.setBrush(QColor(0x9A, 0xDB, 0x7C));
  p.drawEllipse(g, w * 0.12, h * 0.035);
  p.setPen(QPen(QColor(0x3A, 0x3A, 0x3A), 1.0));
  // The pole's height follows h (37.4 units when h is 170), while the flag's width is a fixed 12.5
  // units.
  p.drawLine(g + QPointF(2, 0), g + QPointF(2, -h * 0.22));
  QPainterPath flag;
  flag.moveTo(g + QPointF(2.5, -h * 0.22));
  flag.lineTo(g + QPointF(15, -h * 0.19));
  flag.lineTo(g + QPointF(2.5, -h * 0.16));
  flag.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE5, 0x3B, 0x35));
  p.drawPath(flag);
}

void DrawTitleBlock(QPainter& p, int w, const QString& subtitle) {
  // A translucent ribbon carries the mark, the name and the subtitle.
  p.setRenderHint(QPainter::Antialiasing);
  // The ribbon fills y 10 to 60. The mark, the name and the subtitle are placed inside it at fixed
  // units, so only the width follows w.
  QRectF ribbon(8, 10, w - 16, 50);
  p.setPen(QPen(QColor(255, 255, 255, 200), 1));
  p.setBrush(QColor(255, 255, 255, 150));
  p.drawRoundedRect(ribbon, 7, 7);
  DrawMark(p, QRectF(16, 17, 36, 36));
  p.setFont(Logo(22));
  // The name is drawn twice: first one unit lower and to the right in faint black as a shadow,
  // then in blue over it.
  p.setPen(QColor(0, 0, 0, 50));
  p.drawText(QRectF(59, 15, w - 70, 26), Qt::AlignLeft | Qt::AlignVCenter, "ORVANE");
  p.setPen(QColor(0x1F, 0x3F, 0x73));
  p.drawText(QRectF(58, 14, w - 70, 26), Qt::AlignLeft | Qt::AlignVCenter, "ORVANE");
  p.setFont(Hangul(11, true));
  p.setPen(QColor(0x2E, 0x5A, 0x36));
  p.drawText(QRectF(59, 39, w - 70, 16), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
}

QImage LoginPicture() {
  // Both the login and startup pictures are 239 by 170 units. Only the sky, the subtitle and the
  // lower text differ.
  QImage image = Blank(239, 170);
  QPainter p(&image);
  DrawCourse(p, 239, 170, false);
  DrawTitleBlock(p, 239, QStringLiteral("골프장 통합 경영 시스템"));
  p.setFont(Hangul(11));
  p.setPen(QColor(255, 255, 255, 235));
  p.drawText(QRectF(12, 132, 150, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("안전한 업무 환경을 위해"));
  p.drawText(QRectF(12, 146, 150, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("로그인해 주십시요."));
  // The lower right corner stays calm: the window's version labels sit there.
  QLinearGradient calm(160, 0, 239, 0);
  calm.setColorAt(0, QColor(255, 255, 255, 0));
  calm.setColorAt(1, QColor(255, 255, 255, 150));
  p.fillRect(QRectF(160, 152, 79, 18), calm);
  return image;
}

QImage StartupPicture() {
  QImage image = Blank(239, 170);
  QPainter p(&image);
  DrawCourse(p, 239, 170, true);
  DrawTitleBlock(p, 239, QStringLiteral("골프장 통합 경영 시스템"));
  p.setRenderHint(QPainter::Antialiasing);
  // The note is centred, since (239 - 159) / 2 = 40. A corner radius of 13, half its 26 height,
  // makes it a pill.
  QRectF note(40, 128, 159, 26);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 70));
  p.drawRoundedRect(note, 13, 13);
  p.setFont(Hangul(12, true));
  p.setPen(Qt::white);
  p.drawText(note, Qt::AlignCenter, QStringLiteral("프로그램을 준비하고 있습니다"));
  return image;
}

// The program's icon, drawn on a 32-pixel grid and scaled to `size` (the window icon is the
// 32-pixel one; the desktop's menu and panels take the hicolor sizes).
QImage Icon(int size = 32) {
  // Blank already multiplies by gScale, and p.scale maps the 32-unit grid onto size. For size 256
  // the factor is 8.
  QImage image = Blank(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  QLinearGradient back(0, 0, 0, 32);
  back.setColorAt(0, QColor(0x3E, 0x6F, 0xB0));
  back.setColorAt(1, QColor(0x1F, 0x3F, 0x73));
  p.setPen(QPen(QColor(0x16, 0x2E, 0x55), 1));
  p.setBrush(back);
  // The rectangle is offset by 0.5 so its 1-unit outline falls on whole pixels at 32.
  p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
  DrawMark(p, QRectF(4, 4, 24, 24));
  return image;
}

// The launcher's background: logo, the user panel, the eight entries and the exit button.
struct Entry {
  // top and height are in the background's coordinates. Each entry ends where the next starts (125
  // + 24 = 149, and so on), and the last ends at 313.
  int top;
  int height;
  const char* caption;
};
constexpr std::array<Entry, 8> kEntries = {{{125, 24, "경영정보"},
                                            {149, 23, "영업관리"},
                                            {172, 24, "인사급여"},
                                            {196, 23, "회계관리"},
                                            {219, 24, "환경관리"},
                                            {243, 22, "인쇄설정"},
                                            {265, 24, "암호변경"},
                                            {289, 24, "홈페이지"}}};
// Entries span x 13 to 120. Both drawing and cutting use these constants, so the cut pictures line
// up with the background.
constexpr int kEntryLeft = 13, kEntryWidth = 107;
// The exit button spans x 10 to 126 and y 324 to 354. No other drawing in MainBack reaches this
// rectangle.
constexpr QRect kExit(10, 324, 116, 30);

// Each glyph is about ten units across, centred on c. An index of 7 or more falls through to the
// globe.
void DrawEntryIcon(QPainter& p, QPointF c, int index, QColor colour) {
  // One small glyph per entry so the list can be read at a glance.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (index) {
    case 0:  // management: a bar chart
      p.drawLine(c + QPointF(-4, 4), c + QPointF(4, 4));
      p.drawLine(c + QPointF(-3, 4), c + QPointF(-3, 0));
      p.drawLine(c + QPointF(0, 4), c + QPointF(0, -4));
      p.drawLine(c + QPointF(3, 4), c + QPointF(3, -2));
      break;
    case 1:  // sales: a tag
      p.drawPolygon(QPolygonF(
          {c + QPointF(-4, -4), c + QPointF(1, -4), c + QPointF(5, 0), c + QPointF(0, 5), c + QPointF(-4, 1)}));
      p.drawPoint(c + QPointF(-1.5, -1.5));
      break;
    case 2:  // payroll: a person
      p.drawEllipse(c + QPointF(0, -2.2), 2.2, 2.2);
      // Arc angles are in sixteenths of a degree, so 0 to 180 * 16 is the upper half, drawn as
      // shoulders under the head.
      p.drawArc(QRectF(c.x() - 4.5, c.y() + 1.5, 9, 7), 0, 180 * 16);
      break;
    case 3:  // accounting: a coin
      p.drawEllipse(c, 4.5, 4.5);
      p.drawLine(c + QPointF(0, -2.5), c + QPointF(0, 2.5));
      break;
    case 4:  // configuration: a gear
      p.drawEllipse(c, 2, 2);
      // Eight ticks, each rotated 45 degrees from the last, run from radius 3.2 to 4.8 around the
      // hub.
      for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.rotate(i * 45);
        p.drawLine(c + t.map(QPointF(0, 3.2)), c + t.map(QPointF(0, 4.8)));
      }
      break;
    case 5:  // printer
      p.drawRect(QRectF(c.x() - 4.5, c.y() - 1, 9, 4));
      p.drawRect(QRectF(c.x() - 2.5, c.y() - 4.5, 5, 3.5));
      p.drawRect(QRectF(c.x() - 2.5, c.y() + 2, 5, 3));
      break;
    case 6:  // password: a padlock
      p.drawRect(QRectF(c.x() - 4, c.y() - 0.5, 8, 5.5));
      p.drawArc(QRectF(c.x() - 2.8, c.y() - 5, 5.6, 8), 0, 180 * 16);
      break;
    default:  // homepage: a globe
      p.drawEllipse(c, 4.5, 4.5);
      p.drawEllipse(c, 2, 4.5);
      p.drawLine(c + QPointF(-4.5, 0), c + QPointF(4.5, 0));
      break;
  }
  p.restore();
}

// Works in r's own coordinates. It draws in place on the background, and also at (0, 0) on a cut
// entry for the hot picture.
void DrawEntry(QPainter& p, const QRect& r, int index, bool hot) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Insetting 1.5 at the top and bottom leaves a 3-unit gap between entries that share an edge.
  // The 0.5 sides put the 1-unit outline on pixel centres.
  const QRectF box = QRectF(r).adjusted(0.5, 1.5, -0.5, -1.5);
  if (hot) {
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0, QColor(0x5B, 0x93, 0xD8));
    g.setColorAt(1, QColor(0x2A, 0x5C, 0xA4));
    p.setPen(QColor(0x1E, 0x44, 0x7C));
    p.setBrush(g);
    p.drawRoundedRect(box, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    // The highlight covers only the upper half of the box, less one unit at each edge.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -box.height() / 2), 3, 3);
  } else {
    p.setPen(QColor(0xB4, 0xC2, 0xD6));
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawRoundedRect(box, 4, 4);
  }
  const QColor ink = hot ? QColor(Qt::white) : QColor(0x1F, 0x3F, 0x73);
  // The glyph is centred 13.5 units from the left, and the caption starts at 26.
  DrawEntryIcon(p, QPointF(r.left() + 13.5, r.center().y() + 0.5), index, ink);
  p.setFont(Hangul(12, true));
  p.setPen(ink);
  p.drawText(QRect(r.left() + 26, r.top(), r.width() - 30, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromUtf8(kEntries[index].caption));
  if (hot) {  // a small arrow shows the entry will open
    p.setPen(QPen(Qt::white, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double y = r.center().y() + 0.5;
    p.drawPolyline(
        QPolygonF({QPointF(r.right() - 10, y - 3), QPointF(r.right() - 7, y), QPointF(r.right() - 10, y + 3)}));
  }
  p.restore();
}

void DrawExit(QPainter& p, const QRect& r, bool pressed) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shadow is the same box shifted down one unit. The bottom inset of 2.5 leaves room for it
  // inside r.
  const QRectF box = QRectF(r).adjusted(1.5, 1.5, -1.5, -2.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 50));
  p.drawRoundedRect(box.translated(0, 1), 5, 5);
  QLinearGradient g(0, r.top(), 0, r.bottom());
  // The pressed state reverses the light-to-dark order of the gradient and drops the highlight. It
  // also moves the glyph and the text by one unit, so the button appears pushed in.
  g.setColorAt(0, pressed ? QColor(0x8E, 0x1F, 0x1A) : QColor(0xE0, 0x5A, 0x4E));
  g.setColorAt(1, pressed ? QColor(0xB8, 0x36, 0x2C) : QColor(0xA8, 0x2A, 0x22));
  p.setPen(QColor(0x6E, 0x16, 0x12));
  p.setBrush(g);
  p.drawRoundedRect(box, 5, 5);
  if (!pressed) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -box.height() / 2), 4, 4);
  }
  const QPointF shift = pressed ? QPointF(1, 1) : QPointF(0, 0);
  // the power glyph
  const QPointF c = QPointF(r.left() + 27, r.center().y() + 0.5) + shift;
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // The arc starts at 120 degrees and runs 300, so it ends at 60. The 60-degree gap at the top is
  // where the line stands.
  p.drawArc(QRectF(c.x() - 5.5, c.y() - 5, 11, 11), 120 * 16, 300 * 16);
  p.drawLine(c + QPointF(0, -6), c + QPointF(0, -1));
  p.setFont(Hangul(13, true));
  p.setPen(QColor(0, 0, 0, 70));
  const QRectF text = QRectF(r.left() + 38, r.top(), r.width() - 46, r.height() - 1).translated(shift);
  p.drawText(text.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("종     료"));
  p.setPen(Qt::white);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("종     료"));
  p.restore();
}

// The body gradient here is repeated in main for the pressed exit picture. The two must keep the
// same colours, or that picture will not match the background.
QImage MainBack() {
  QImage image = Blank(133, 364);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // body
  QLinearGradient body(0, 0, 0, 364);
  body.setColorAt(0, QColor(0xEE, 0xF3, 0xF9));
  body.setColorAt(1, QColor(0xD2, 0xDC, 0xEA));
  p.fillRect(0, 0, 133, 364, body);
  // logo band
  QLinearGradient band(0, 0, 0, 56);
  band.setColorAt(0, QColor(0x3E, 0x6F, 0xB0));
  band.setColorAt(1, QColor(0x1F, 0x3F, 0x73));
  p.fillRect(0, 0, 133, 56, band);
  p.fillRect(QRectF(0, 0, 133, 22), QColor(255, 255, 255, 22));
  p.setPen(QColor(0x7F, 0xB2, 0x6A));
  p.drawLine(0, 56, 133, 56);
  DrawMark(p, QRectF(8, 11, 32, 32));
  p.setFont(Logo(17));
  p.setPen(Qt::white);
  p.drawText(QRectF(45, 10, 86, 22), Qt::AlignLeft | Qt::AlignVCenter, "ORVANE");
  p.setFont(Hangul(10, true));
  p.setPen(QColor(0xCF, 0xE2, 0xF7));
  p.drawText(QRectF(46, 31, 86, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("통합 업무 런처"));
  // the panel behind the two user labels (y 63 and 81)
  const QRectF panel(4.5, 60.5, 124, 35);
  p.setPen(QColor(0xA8, 0xB8, 0xCE));
  p.setBrush(QColor(255, 255, 255, 235));
  p.drawRoundedRect(panel, 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3E, 0x6F, 0xB0));
  p.drawRoundedRect(QRectF(4.5, 60.5, 3, 35), 1.5, 1.5);
  // the menu heading
  p.setFont(Hangul(10, true));
  p.setPen(QColor(0x4A, 0x5E, 0x7C));
  p.drawText(QRectF(13, 103, 60, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("업무 메뉴"));
  p.setPen(QColor(0xB4, 0xC2, 0xD6));
  p.drawLine(QPointF(66, 111.5), QPointF(120, 111.5));
  // entries and exit
  for (int i = 0; i < 8; ++i)
    DrawEntry(p, QRect(kEntryLeft, kEntries[i].top, kEntryWidth, kEntries[i].height), i, false);
  p.setPen(QColor(0xB4, 0xC2, 0xD6));
  p.drawLine(QPointF(8, 318.5), QPointF(125, 318.5));
  DrawExit(p, kExit, false);
  // outer frame
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QColor(0x1F, 0x3F, 0x73));
  p.setBrush(Qt::NoBrush);
  p.drawRect(0, 0, 132, 363);
  return image;
}

// A hand pointer whose fingertip (the hot spot) is at (12, 1).
QImage Pointer() {
  QImage image = Blank(32, 32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath hand;
  hand.moveTo(10.5, 13);
  hand.lineTo(10.5, 3);
  // The fingertip lies between x 10.5 and 13.5, centred on x 12. This is the hot spot named above
  // the function.
  hand.cubicTo(10.5, 0.6, 13.5, 0.6, 13.5, 3);  // fingertip, top at y = 1
  hand.lineTo(13.5, 11);
  hand.cubicTo(13.5, 9.5, 16.5, 9.5, 16.5, 11.5);
  hand.lineTo(16.5, 12.5);
  hand.cubicTo(16.5, 11, 19.5, 11, 19.5, 13);
  hand.lineTo(19.5, 14);
  hand.cubicTo(19.5, 12.5, 22.5, 12.5, 22.5, 14.5);
  hand.lineTo(22.5, 21);
  hand.cubicTo(22.5, 25, 20.5, 27.5, 19.5, 28.5);
  hand.lineTo(11.5, 28.5);
  hand.cubicTo(10, 26, 7.5, 23, 5.5, 19.5);
  hand.cubicTo(4.2, 17.5, 6.8, 15.5, 8.5, 17.5);
  hand.lineTo(10.5, 19.5);
  hand.closeSubpath();
  p.setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(hand);
  p.setPen(QPen(QColor(0x60, 0x60, 0x60), 0.8));
  // The three grey lines mark the gaps between the folded fingers.
  p.drawLine(QPointF(13.5, 12), QPointF(13.5, 16));
  p.drawLine(QPointF(16.5, 13), QPointF(16.5, 16));
  p.drawLine(QPointF(19.5, 14), QPointF(19.5, 16));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform must be set before QGuiApplication is built, since it is chosen then. Setting it
  // to offscreen lets the tool run without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  gOut = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("art");
  QDir().mkpath(gOut);
  // The program stops before writing anything if the font is missing, since every caption depends
  // on it.
  if (!QFontDatabase::hasFamily("NanumGothic")) {
    std::fprintf(stderr, "tqartwork: the NanumGothic font (fonts-nanum) is needed\n");
    return 1;
  }
  bool ok = true;
  // Every picture is redrawn for each scale, because Blank and Cut read gScale.
  for (int scale : {1, 2}) {
    gScale = scale;
    ok &= Save(LoginPicture(), "login.png");
    ok &= Save(StartupPicture(), "startup.png");
    ok &= Save(Icon(), "icon.png");
    // The menu entry's icon, in the sizes desktops look for (installed under share/icons/hicolor).
    if (scale == 1)
      for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        ok &= Save(Icon(size), QString("hicolor/%1x%1/apps/tqmain.png").arg(size));
    ok &= Save(Pointer(), "pointer.png");

    // The background is drawn once per scale, and every entry and exit picture is cut from it.
    const QImage back = MainBack();
    ok &= Save(back, "main_back.png");
    for (int i = 0; i < 8; ++i) {
      const QRect r(kEntryLeft, kEntries[i].top, kEntryWidth, kEntries[i].height);
      // The normal pictures are cut from the background so they lie exactly over their places.
      ok &= Save(Cut(back, r), QString("menu_normal_%1.png").arg(i));
      // The hot picture draws the highlighted entry over a copy of its own cut. The painter's
      // scope closes before Save, so the drawing is finished.
      QImage hot = Cut(back, r);
      {
        QPainter p(&hot);
        DrawEntry(p, QRect(0, 0, r.width(), r.height()), i, true);
      }
      ok &= Save(hot, QString("menu_hot_%1.png").arg(i));
    }
    ok &= Save(Cut(back, kExit), "exit_normal.png");
    // The area under the exit button holds only the body gradient. Drawing a copy of that gradient
    // first hides the normal button completely before the pressed one is drawn.
    QImage pressed = Cut(back, kExit);
    {
      QPainter p(&pressed);
      // Clear the normal button first: the pressed one is drawn over the bare background.
      QImage plain = Blank(133, 364);
      QPainter bp(&plain);
      QLinearGradient body(0, 0, 0, 364);
      body.setColorAt(0, QColor(0xEE, 0xF3, 0xF9));
      body.setColorAt(1, QColor(0xD2, 0xDC, 0xEA));
      bp.fillRect(0, 0, 133, 364, body);
      // The painter on the plain image is ended before the image is cut, so the fill is complete.
      bp.end();
      p.drawImage(0, 0, Cut(plain, kExit));
      DrawExit(p, QRect(0, 0, kExit.width(), kExit.height()), true);
    }
    ok &= Save(pressed, "exit_pressed.png");
  }
  // Pictures that were saved stay in place even when a later one fails. The exit status only
  // reports whether any failed.
  return ok ? 0 : 1;
}
