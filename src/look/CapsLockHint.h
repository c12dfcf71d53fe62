#pragma once

class QLineEdit;

namespace tq::gui {

// The text of the Caps Lock hint.
inline constexpr const char* kCapsLockHintText = "Caps Lock이 켜져 있습니다.";

// While `box` has the focus and Caps Lock is on, a small hint in the look's style says so beside
// the box's window (over nothing of the window itself); it goes when Caps Lock goes off or the
// box loses the focus. The hint is a label named "CapsLockHint" that screen readers read, and
// the box's accessible description carries the same text while it shows.
void WatchCapsLock(QLineEdit* box);

}  // namespace tq::gui
