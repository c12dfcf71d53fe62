#pragma once
// The window states the shared look asks of the desktop, for Qt windows. The only platform
// header that knows Qt: the core never includes it.
class QWidget;

namespace tq {

// Keeps a top-level window off the taskbar and the pager. Called before the window's first
// show: on X11 the two "skip" states go into _NET_WM_STATE, which a window manager reads when
// the window is mapped. Without a window system (offscreen) nothing is set.
void KeepOffTaskbar(QWidget* window);

// Gives the keyboard to a shown top-level window of this program, as a person's click would.
// Window managers do not focus a window that has no taskbar button by themselves (neither when
// it appears nor when a box over it closes), so a window that waits for typing asks for it.
// On X11 with a window manager: _NET_ACTIVE_WINDOW as an application (source 1) with a fresh
// server time, which passes focus-stealing prevention; without one: the input focus is set
// directly. Elsewhere the toolkit's own activation.
void TakeKeyboard(QWidget* window);

// Whether Caps Lock is on for the keyboard the program reads (XKB's locked modifiers on X11).
// False when the platform cannot tell.
bool CapsLockOn();

}  // namespace tq
