#pragma once
#include "database/RunState.h"
#include "look/SkinnedDialog.h"
#include "platform/MessageBoxService.h"

class QLineEdit;

namespace TQOcx {
class xPanel;
class lTitle;
class btnButton;
}  // namespace TQOcx

// The password change dialog: the signed-in user replaces the password stored for them in the
// user table. Opened modally; closes itself after a change or through its exit button.
class frmPwChg : public tq::gui::SkinnedDialog {
  Q_OBJECT

 public:
  frmPwChg(tq::RunState& run, tq::MessageBoxService& messages, QWidget* parent = nullptr);

 private:
  void Form_Load();
  // Checks the old password against the user's row, the two new entries against each other and
  // the new one against what the password column can hold; shows its own message, and empties
  // and focuses the box at fault. Throws db::DbError.
  bool VerifyOldPassword();
  void btnChange_Click();
  void btnExit_Click();

  tq::RunState& run_;
  tq::MessageBoxService& messages_;

  TQOcx::xPanel* xPanel1 = nullptr;
  QLineEdit* cOldPw = nullptr;
  QLineEdit* cNewPw = nullptr;
  QLineEdit* cCnfPw = nullptr;
  TQOcx::btnButton* btnChange = nullptr;
  TQOcx::btnButton* btnExit = nullptr;
  TQOcx::lTitle* lTitle1 = nullptr;
  TQOcx::lTitle* lTitle2 = nullptr;
  TQOcx::lTitle* lTitle3 = nullptr;
};
