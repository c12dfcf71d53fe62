#pragma once
#include <string>
#include <string_view>

namespace tq {

enum class MsgIcon { None, Critical, Question, Exclamation, Information };
enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

// Modal message boxes with the system's exact text, title and icon. Windows use the Qt one;
// tests use a recording one that answers without a modal loop.
class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  virtual MsgAnswer Show(std::string_view text, std::string_view title, MsgIcon icon,
                         MsgButtons buttons = MsgButtons::Ok, MsgAnswer defaultAnswer = MsgAnswer::Ok) = 0;
};

// The messages and titles the system shows in more than one place.
inline constexpr std::string_view kTitleError = "에러";
inline constexpr std::string_view kTitleNotice = "알림";

}  // namespace tq
