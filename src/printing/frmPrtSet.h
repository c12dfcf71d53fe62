#pragma once
#include "look/SkinnedDialog.h"
#include "platform/Printers.h"

class QComboBox;

namespace TQOcx {
class xPanel;
class lTitle;
class btnButton;
}  // namespace TQOcx

// The printer settings dialog: chooses the secondary printer that the suite's programs use.
// The primary printer's box and all port and driver boxes are there but hidden; they carry the
// stored values through a save unchanged (trimmed). Opened modally; closes itself through
// either button.
class frmPrtSet : public tq::gui::SkinnedDialog {
  Q_OBJECT

 public:
  explicit frmPrtSet(tq::PrinterList& printers, QWidget* parent = nullptr);

 private:
  void Form_Load();
  void cPrtDevice_Click(QComboBox* device, QComboBox* port, QComboBox* driver, int index);
  void btnChange_Click();
  void btnExit_Click();

  tq::PrinterList& printers_;

  TQOcx::xPanel* xPanel1 = nullptr;
  TQOcx::lTitle* lTitle1 = nullptr;
  TQOcx::lTitle* lTitle2 = nullptr;
  QComboBox* cPrtDeviceA = nullptr;
  QComboBox* cPrtDeviceB = nullptr;
  QComboBox* cPrtPortA = nullptr;
  QComboBox* cPrtPortB = nullptr;
  QComboBox* cPrtDriverA = nullptr;
  QComboBox* cPrtDriverB = nullptr;
  TQOcx::btnButton* btnChange = nullptr;
  TQOcx::btnButton* btnExit = nullptr;
};
