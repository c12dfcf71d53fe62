#pragma once
#include "platform/MessageBoxService.h"

namespace tq::gui {

// Message boxes as Qt's QMessageBox, with the exact text, title and icon. The buttons read
// "확인", "예", "아니요" once InstallKoreanTranslations has run.
class QtMessageBoxes : public MessageBoxService {
 public:
  MsgAnswer Show(std::string_view text, std::string_view title, MsgIcon icon, MsgButtons buttons,
                 MsgAnswer defaultAnswer) override;
};

// Loads Qt's Korean qtbase translation into the application.
void InstallKoreanTranslations();

}  // namespace tq::gui
