#pragma once
// The window states the shared look asks of the desktop, for Qt windows. The only platform
// header that knows Qt: the core never includes it.
class QWidget;

namespace tq {

// Keeps a top-level window off the taskbar and the pager. Called before the window's first
// show: on X11 the two "skip" states go into _NET_WM_STATE, which a window manager reads when
// the window is mapped. Without a window system (offscreen) nothing is set.
void KeepOffTaskbar(QWidget* window);

}  // namespace tq
