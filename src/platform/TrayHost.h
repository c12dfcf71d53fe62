#pragma once
#include <string>

namespace tq {

// Whether the desktop the program would show its tray icon on has a program that takes tray
// icons (a panel's notification area). Without one the launcher's icon has nowhere to go.
enum class TrayHostState {
  kPresent,
  kAbsent,       // the display answers, but nobody owns its tray selection
  kNoDisplay,    // no display is named for this session
  kUnreachable,  // a display is named but does not answer (or not within the time)
};

struct TrayHostAnswer {
  TrayHostState state = TrayHostState::kNoDisplay;
  std::string display;  // the display asked, as the session names it (empty without one)
};

// On X11: the owner of _NET_SYSTEM_TRAY_S<screen> on $DISPLAY, asked within a few seconds.
// Windows always has its taskbar's notification area.
TrayHostAnswer FindTrayHost();

}  // namespace tq
