#include "printing/frmPrtSet.h"

#include <QComboBox>
#include <QLineEdit>
#include <utility>

#include "look/ShapeWindow.h"
#include "look/TQOcx.h"
#include "look/Twips.h"
#include "look/WindowLook.h"
#include "settings/Settings.h"

using tq::gui::Px;
using tq::gui::TwipsRect;

namespace {

// Blanks (code 32) off both ends, as the settings have always been trimmed: tabs and other
// white space stay part of the value.
QString TrimBlanks(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && text[first] == QLatin1Char(' ')) ++first;
  while (last > first && text[last - 1] == QLatin1Char(' ')) --last;
  return text.mid(first, last - first);
}

QString Setting(int32_t slot) { return QString::fromStdString(tq::ReadSetting(slot)); }

void StoreSetting(int32_t slot, const QComboBox* box) {
  tq::WriteSetting(slot, TrimBlanks(box->currentText()).toStdString());
}

// A drop-down combo: editable text over an unsorted list. The list changes only when the
// program fills it, and only a pick from the list (mouse, arrow keys, wheel) counts as a
// click: typed text is never completed, added to the list or matched against it.
QComboBox* MakeCombo(QWidget* parent, const char* name, const QRect& geometry, const QString& initialText) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setCompleter(nullptr);
  box->setMaxVisibleItems(8);
  // Leaving the box after typing an entry's name would otherwise select that entry (in the
  // list's spelling) and report it as picked, moving the port and driver behind the user's back.
  QObject::disconnect(box->lineEdit(), SIGNAL(editingFinished()), box, SLOT(_q_editingFinished()));
  box->setGeometry(geometry);
  box->setEditText(initialText);
  return box;
}

}  // namespace

frmPrtSet::frmPrtSet(tq::PrinterList& printers, QWidget* parent) : SkinnedDialog(parent), printers_(printers) {
  setObjectName(QStringLiteral("frmPrtSet"));
  setWindowTitle(QStringLiteral("Form1"));
  tq::gui::MakeFramelessWithoutTaskbarButton(this);
  setFixedSize(Px(4845), Px(1485));
  setFont(TQOcx::DialogFont());

  xPanel1 = new TQOcx::xPanel(this);
  xPanel1->setObjectName(QStringLiteral("xPanel1"));
  xPanel1->setGeometry(TwipsRect(0, 0, 4845, 1485));
  xPanel1->setCaption(QStringLiteral("프린터 설정"));
  xPanel1->setBackcolor(QColor(0xE0, 0xE0, 0xE0));

  lTitle2 = new TQOcx::lTitle(xPanel1);
  lTitle2->setObjectName(QStringLiteral("lTitle2"));
  lTitle2->setGeometry(TwipsRect(150, 405, 1305, 315));
  lTitle2->setCaption(QStringLiteral("보조 프린터"));

  cPrtDeviceB = MakeCombo(xPanel1, "cPrtDeviceB", TwipsRect(1500, 405, 3150, 300), QString());

  btnChange = new TQOcx::btnButton(xPanel1);
  btnChange->setObjectName(QStringLiteral("btnChange"));
  btnChange->setGeometry(TwipsRect(1545, 870, 1515, 420));
  btnChange->setCaption(QStringLiteral("변   경"));
  btnChange->setImagetype(5);

  btnExit = new TQOcx::btnButton(xPanel1);
  btnExit->setObjectName(QStringLiteral("btnExit"));
  btnExit->setGeometry(TwipsRect(3120, 870, 1515, 420));
  btnExit->setCaption(QStringLiteral("종   료"));
  btnExit->setImagetype(4);

  // The primary printer and every port and driver box are kept only to carry their stored
  // values through a save; they are never shown. The buttons lie over the primary row.
  lTitle1 = new TQOcx::lTitle(xPanel1);
  lTitle1->setObjectName(QStringLiteral("lTitle1"));
  lTitle1->setGeometry(TwipsRect(150, 735, 1305, 315));
  lTitle1->setCaption(QStringLiteral("기본 프린터"));
  lTitle1->setVisible(false);

  const QString designed = QStringLiteral("Combo1");
  cPrtDeviceA = MakeCombo(xPanel1, "cPrtDeviceA", TwipsRect(1500, 735, 3150, 300), QString());
  cPrtPortB = MakeCombo(xPanel1, "cPrtPortB", TwipsRect(60, 405, 900, 300), designed);
  cPrtDriverB = MakeCombo(xPanel1, "cPrtDriverB", TwipsRect(630, 405, 900, 300), designed);
  cPrtDriverA = MakeCombo(xPanel1, "cPrtDriverA", TwipsRect(570, 720, 900, 300), designed);
  cPrtPortA = MakeCombo(xPanel1, "cPrtPortA", TwipsRect(0, 720, 900, 300), designed);
  for (QComboBox* hidden : {cPrtDeviceA, cPrtPortB, cPrtDriverB, cPrtDriverA, cPrtPortA}) hidden->setVisible(false);

  // Screen readers name the boxes by their captions, and the dialog by its visible title.
  for (auto [box, title] : {std::pair{cPrtDeviceB, lTitle2}, std::pair{cPrtDeviceA, lTitle1}}) {
    box->setAccessibleName(title->caption());
    box->lineEdit()->setAccessibleName(title->caption());
  }
  setAccessibleName(xPanel1->caption());

  // Tab order: cPrtDeviceA (hidden, so skipped), cPrtDeviceB, the two buttons, then the hidden
  // port and driver boxes.
  QWidget* tabOrder[] = {cPrtDeviceA, cPrtDeviceB, btnChange, btnExit, cPrtPortB, cPrtDriverB, cPrtDriverA, cPrtPortA};
  for (size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

  connect(cPrtDeviceA, &QComboBox::activated, this,
          [this](int index) { cPrtDevice_Click(cPrtDeviceA, cPrtPortA, cPrtDriverA, index); });
  connect(cPrtDeviceB, &QComboBox::activated, this,
          [this](int index) { cPrtDevice_Click(cPrtDeviceB, cPrtPortB, cPrtDriverB, index); });
  connect(btnChange, &TQOcx::btnButton::Click, this, &frmPrtSet::btnChange_Click);
  connect(btnExit, &TQOcx::btnButton::Click, this, &frmPrtSet::btnExit_Click);

  Form_Load();
  tq::gui::CentreOnScreen(this);
  cPrtDeviceB->setFocus();
}

void frmPrtSet::Form_Load() {
  tq::gui::ShapeWindow(this);

  // The six lists stay parallel: entry i of each belongs to the i-th printer.
  for (const tq::PrinterInfo& printer : printers_.InstalledPrinters()) {
    const QString device = QString::fromStdString(printer.deviceName);
    const QString port = QString::fromStdString(printer.port);
    const QString driver = QString::fromStdString(printer.driver);
    cPrtDeviceA->addItem(device);
    cPrtDeviceB->addItem(device);
    cPrtPortA->addItem(port);
    cPrtPortB->addItem(port);
    cPrtDriverA->addItem(driver);
    cPrtDriverB->addItem(driver);
  }

  // Device texts first, so the port and driver texts end up as stored whatever a device text
  // does to its own box. A stored printer that is no longer installed is shown all the same.
  cPrtDeviceA->setEditText(Setting(tq::REG_PRTSETDEVICEA));
  cPrtDeviceB->setEditText(Setting(tq::REG_PRTSETDEVICEB));
  cPrtPortA->setEditText(Setting(tq::REG_PRTSETPORTA));
  cPrtPortB->setEditText(Setting(tq::REG_PRTSETPORTB));
  cPrtDriverA->setEditText(Setting(tq::REG_PRTSETDRIVERA));
  cPrtDriverB->setEditText(Setting(tq::REG_PRTSETDRIVERB));
}

void frmPrtSet::cPrtDevice_Click(QComboBox* device, QComboBox* port, QComboBox* driver, int index) {
  Q_UNUSED(device);
  // The port and driver of the printer just picked.
  port->setCurrentIndex(index);
  driver->setCurrentIndex(index);
}

void frmPrtSet::btnChange_Click() {
  // All six every time, changed or not, in the order the suite's programs have always seen.
  StoreSetting(tq::REG_PRTSETDEVICEA, cPrtDeviceA);
  StoreSetting(tq::REG_PRTSETDEVICEB, cPrtDeviceB);
  StoreSetting(tq::REG_PRTSETPORTA, cPrtPortA);
  StoreSetting(tq::REG_PRTSETPORTB, cPrtPortB);
  StoreSetting(tq::REG_PRTSETDRIVERA, cPrtDriverA);
  StoreSetting(tq::REG_PRTSETDRIVERB, cPrtDriverB);
  accept();
}

void frmPrtSet::btnExit_Click() { reject(); }
