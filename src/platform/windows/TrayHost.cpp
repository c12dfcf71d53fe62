#include "platform/TrayHost.h"

namespace tq {

// Every Windows desktop has the taskbar's notification area.
TrayHostAnswer FindTrayHost() { return {TrayHostState::kPresent, "Windows"}; }

}  // namespace tq
