#pragma once
#include <QString>

namespace tq::gui {

// What a screen reader says for a caption: a caption spaced out letter by letter ("로 그 인",
// "사 용 자 I D") is read as the word it spells ("로그인", "사용자ID"); any other caption as it is.
QString SpokenCaption(const QString& caption);

// Set by MakeFramelessWithoutTaskbarButton on the program's own windows.
inline constexpr const char* kOwnWindowProperty = "tqOwnWindow";

// Gives the look's own controls (caption panel, caption label, picture buttons) their roles for
// screen readers. Idempotent; the controls call it when they are created.
void InstallAccessibleRoles();

}  // namespace tq::gui
