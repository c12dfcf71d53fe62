#include <QtGui/qguiapplication_platform.h>
#include <poll.h>
#include <xcb/xcb.h>
// xkb.h names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/WindowState.h"

namespace tq {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_connection_t* QtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
  return geometry ? geometry->root : xcb_window_t(XCB_WINDOW_NONE);
}

std::optional<uint32_t> FirstValue32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1), nullptr),
                                    &std::free);
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
  return *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
}

// A window manager that activates windows on request: the root names a check window that names
// itself, and _NET_SUPPORTED lists _NET_ACTIVE_WINDOW.
bool ManagerActivatesWindows(xcb_connection_t* c, xcb_window_t root, xcb_atom_t activeWindow) {
  const xcb_atom_t check = InternAtom(c, "_NET_SUPPORTING_WM_CHECK");
  const auto wm = FirstValue32(c, root, check, XCB_ATOM_WINDOW);
  if (!wm || *wm == XCB_WINDOW_NONE) return false;
  const auto self = FirstValue32(c, *wm, check, XCB_ATOM_WINDOW);
  if (!self || *self != *wm) return false;
  Reply<xcb_get_property_reply_t> supported(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, InternAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096),
                             nullptr),
      &std::free);
  if (!supported || supported->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
  const int n = xcb_get_property_value_length(supported.get()) / 4;
  return std::find(atoms, atoms + n, activeWindow) != atoms + n;
}

// The server's time now. X gives it only with an event: a property change on a window of a
// connection of our own (Qt's connection hands its events to Qt's reader), read back from the
// PropertyNotify. XCB_CURRENT_TIME when that fails; window managers may then refuse the request.
xcb_timestamp_t ServerTimeNow() {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  struct Closer {
    xcb_connection_t* c;
    ~Closer() { xcb_disconnect(c); }
  } closer{c};
  if (xcb_connection_has_error(c)) return XCB_CURRENT_TIME;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
  if (!it.rem) return XCB_CURRENT_TIME;
  const xcb_window_t probe = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, it.data->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t stamp = InternAtom(c, "_TQ_TIMESTAMP");
  xcb_change_property(c, XCB_PROP_MODE_APPEND, probe, stamp, XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(c);
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
  for (int rounds = 0; rounds < 20 && time == XCB_CURRENT_TIME; ++rounds) {
    Reply<xcb_generic_event_t> event(xcb_poll_for_event(c), &std::free);
    if (!event) {
      if (xcb_connection_has_error(c) || poll(&pfd, 1, 100) <= 0) break;
      continue;
    }
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
      if (notify->window == probe && notify->atom == stamp) time = notify->time;
    }
  }
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  return time;
}

}  // namespace

// Qt keeps states it did not set itself when it maps the window, so appending ours is enough.
void KeepOffTaskbar(QWidget* window) {
  xcb_connection_t* connection = QtConnection();
  if (!connection) return;  // offscreen, Wayland: nothing to set
  const xcb_window_t id = xcb_window_t(window->winId());
  const xcb_atom_t state = InternAtom(connection, "_NET_WM_STATE");
  const xcb_atom_t skipTaskbar = InternAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  const xcb_atom_t skipPager = InternAtom(connection, "_NET_WM_STATE_SKIP_PAGER");
  if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE || skipPager == XCB_ATOM_NONE) return;
  const xcb_atom_t atoms[] = {skipTaskbar, skipPager};
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 2, atoms);
  xcb_flush(connection);
}

void TakeKeyboard(QWidget* widget) {
  if (!widget) return;
  QWidget* window = widget->window();
  if (!window->isVisible()) return;
  xcb_connection_t* c = QtConnection();
  if (!c) {
    window->activateWindow();  // offscreen and other platforms: the toolkit's activation
    return;
  }
  const xcb_window_t id = xcb_window_t(window->winId());
  const xcb_window_t root = RootOf(c, id);
  if (root == XCB_WINDOW_NONE) return;
  const xcb_atom_t activeWindow = InternAtom(c, "_NET_ACTIVE_WINDOW");
  if (activeWindow != XCB_ATOM_NONE && ManagerActivatesWindows(c, root, activeWindow)) {
    // Our map request went out on this connection before this message, so the window manager
    // manages the window by the time it reads the request.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = id;
    ev.type = activeWindow;
    ev.data.data32[0] = 1;  // an application asks for its own window
    ev.data.data32[1] = ServerTimeNow();
    QWindow* focused = QGuiApplication::focusWindow();
    ev.data.data32[2] = focused ? uint32_t(focused->winId()) : uint32_t(XCB_WINDOW_NONE);
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  } else {
    // Nobody manages focus: take it. The window may not be viewable yet right after show; the
    // server then refuses with an error Qt logs, so wait for the map to be done first.
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr), &std::free);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
  }
  xcb_flush(c);
}

bool CapsLockOn() {
  xcb_connection_t* c = QtConnection();
  if (!c) return false;
  Reply<xcb_xkb_use_extension_reply_t> use(
      xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr),
      &std::free);
  if (!use || !use->supported) return false;
  Reply<xcb_xkb_get_state_reply_t> state(
      xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr), &std::free);
  return state && (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
}

}  // namespace tq
