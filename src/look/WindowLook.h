#pragma once

class QWidget;

namespace tq::gui {

// A window without frame or title bar and without a taskbar or pager button: Qt::Window with
// Qt::FramelessWindowHint, and _NET_WM_STATE_SKIP_TASKBAR/_SKIP_PAGER set as the window is first
// shown, before it is mapped.
void MakeFramelessWithoutTaskbarButton(QWidget* window);

// Centres a window on the screen it will show on.
void CentreOnScreen(QWidget* window);

// For a window that waits for typing: it takes the keyboard each time it is shown (window
// managers do not focus a window without a taskbar button on their own), and a message box
// shown over it gives the keyboard back to it when it closes. The request goes out once the
// window is mapped.
void TakeKeyboardWhenShown(QWidget* window);

// The window a message box belongs over: the modal dialog or active window of the program, else
// the window that last took the keyboard and is still shown, else any shown window of the
// program. Null when none is shown.
QWidget* MessageBoxOwner();

}  // namespace tq::gui
