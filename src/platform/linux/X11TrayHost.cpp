#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/TrayHost.h"
#include "platform/common/WithinTime.h"

namespace tq {
namespace {

// What the X server says, or that it could not be asked at all.
enum class Owner { kUnknown, kNone, kSome };

Owner AskSelectionOwner() {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(c, xcb_disconnect);
  if (xcb_connection_has_error(c)) return Owner::kUnknown;
  // The tray host of a screen owns the selection named after that screen's number.
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr),
      std::free);
  if (!atom) return Owner::kUnknown;
  std::unique_ptr<xcb_get_selection_owner_reply_t, void (*)(void*)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), std::free);
  if (!owner) return Owner::kUnknown;
  return owner->owner == XCB_WINDOW_NONE ? Owner::kNone : Owner::kSome;
}

}  // namespace

TrayHostAnswer FindTrayHost() {
  TrayHostAnswer answer;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return answer;
  answer.display = display;
  // A display over the network that never answers must not hold the caller: five seconds.
  const Owner owner = ResultWithin<Owner>(std::chrono::seconds(5), AskSelectionOwner);
  answer.state = owner == Owner::kSome   ? TrayHostState::kPresent
                 : owner == Owner::kNone ? TrayHostState::kAbsent
                                         : TrayHostState::kUnreachable;
  return answer;
}

}  // namespace tq
