#pragma once

class QWidget;

namespace tq::gui {

// A window without frame or title bar and without a taskbar or pager button: Qt::Window with
// Qt::FramelessWindowHint, and _NET_WM_STATE_SKIP_TASKBAR/_SKIP_PAGER set before the first show.
void MakeFramelessWithoutTaskbarButton(QWidget* window);

// Centres a window on the screen it will show on.
void CentreOnScreen(QWidget* window);

}  // namespace tq::gui
