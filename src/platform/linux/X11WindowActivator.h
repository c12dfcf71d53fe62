#pragma once
#include <memory>

#include "platform/ProcessTable.h"

namespace tq {

// Brings a process's top-level window to the front on the X display named by $DISPLAY, over a
// connection of its own for each call. Without a display (none set, or Wayland only) it finds
// nothing and answers false.
std::unique_ptr<WindowActivator> MakeX11WindowActivator();

}  // namespace tq
