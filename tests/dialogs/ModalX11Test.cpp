// Both dialogs opened the way the launcher opens them (exec()), on a real X server with a window
// manager: they become the active modal window with the keyboard in their first box, keys do
// not end them, and their exit button does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "database/RunState.h"
#include "dialogs/PrivateCupsd.h"
#include "look/TQOcx.h"
#include "platform/Printers.h"
#include "printing/frmPrtSet.h"
#include "settings/Settings.h"
#include "signin/frmPwChg.h"
#include "support/RecordingMessageBoxes.h"
#include "support/TempMachineRoot.h"

namespace {

struct Seen {
  bool active = false;
  QWidget* modal = nullptr;
  QString focus;
  bool openAfterKeys = false;
};

// Runs the dialog's modal loop; inside it, waits for the window manager to activate the
// dialog, presses Enter and Escape in the focused box, then clicks the exit button.
Seen ExecAndLeave(QDialog& dialog, int* result) {
  Seen seen;
  QTimer::singleShot(0, &dialog, [&] {
    seen.active = QTest::qWaitForWindowActive(&dialog);
    seen.modal = QApplication::activeModalWidget();
    QWidget* focus = QApplication::focusWidget();
    seen.focus = focus ? focus->objectName() : QString();
    if (auto* box = qobject_cast<QComboBox*>(focus ? focus->parentWidget() : nullptr)) seen.focus = box->objectName();
    if (focus) {
      QTest::keyClick(focus, Qt::Key_Return);
      QTest::keyClick(focus, Qt::Key_Escape);
    }
    seen.openAfterKeys = dialog.isVisible();
    QTest::mouseClick(dialog.findChild<TQOcx::btnButton*>("btnExit"), Qt::LeftButton);
  });
  *result = dialog.exec();
  return seen;
}

TEST(ModalDialogsUnderX11, PasswordDialog) {
  tq::RunState run;  // never used: nothing is checked when the user leaves
  run.CurrentUserCode = "hong";
  RecordingMessageBoxes boxes;
  frmPwChg dialog(run, boxes);
  dialog.findChild<QLineEdit*>("cOldPw")->setText("typed");
  int result = -1;
  const Seen seen = ExecAndLeave(dialog, &result);
  EXPECT_TRUE(seen.active);
  EXPECT_EQ(seen.modal, &dialog);
  EXPECT_EQ(seen.focus, "cOldPw");
  EXPECT_TRUE(seen.openAfterKeys);
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_FALSE(run.DbConnection) << "leaving touches no database";
}

TEST(ModalDialogsUnderX11, PrinterDialog) {
  TempMachineRoot root;
  ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(dialogs_test::FreeLoopbackPort())).c_str(), 1);
  tq::WriteSetting(tq::REG_PRTSETDEVICEB, "kept");
  auto printers = tq::MakePrinterList();
  frmPrtSet dialog(*printers);
  int result = -1;
  const Seen seen = ExecAndLeave(dialog, &result);
  EXPECT_TRUE(seen.active);
  EXPECT_EQ(seen.modal, &dialog);
  EXPECT_EQ(seen.focus, "cPrtDeviceB");
  EXPECT_TRUE(seen.openAfterKeys);
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(tq::ReadSetting(tq::REG_PRTSETDEVICEB), "kept");
}

}  // namespace
