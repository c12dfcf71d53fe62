#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ProcessTable.h"

namespace tq {
namespace {

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

class Connection {
 public:
  Connection() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    int screenNumber = 0;
    conn_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
    if (it.rem) root_ = it.data->root;
  }
  ~Connection() {
    if (conn_) xcb_disconnect(conn_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return conn_ && !xcb_connection_has_error(conn_) && root_ != XCB_WINDOW_NONE; }
  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The 32-bit values of a property (WINDOW, CARDINAL ...), empty when it is not set.
std::vector<uint32_t> Property32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                 uint32_t maxValues) {
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, maxValues), nullptr));
  if (!r || r->format != 32) return {};
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}

struct Atoms {
  xcb_atom_t supportingWmCheck, clientList, wmPid, activeWindow;
};

// A window manager runs when the root names a check window that names itself.
bool WindowManagerRuns(xcb_connection_t* c, xcb_window_t root, const Atoms& a) {
  const auto check = Property32(c, root, a.supportingWmCheck, XCB_ATOM_WINDOW, 1);
  if (check.empty() || check[0] == XCB_WINDOW_NONE) return false;
  const auto self = Property32(c, check[0], a.supportingWmCheck, XCB_ATOM_WINDOW, 1);
  return !self.empty() && self[0] == check[0];
}

// Asks every window's _NET_WM_PID at once (one round trip for the lot) and returns the first
// window, in the given order, that belongs to pid.
std::optional<xcb_window_t> FirstOfPid(xcb_connection_t* c, const std::vector<xcb_window_t>& windows, xcb_atom_t wmPid,
                                       pid_t pid) {
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (xcb_window_t w : windows) cookies.push_back(xcb_get_property(c, 0, w, wmPid, XCB_ATOM_CARDINAL, 0, 1));
  std::optional<xcb_window_t> found;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookies[i], nullptr));
    if (found || !r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) continue;
    if (*static_cast<const uint32_t*>(xcb_get_property_value(r.get())) == static_cast<uint32_t>(pid))
      found = windows[i];
  }
  return found;
}

std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!r) return {};
  const xcb_window_t* v = xcb_query_tree_children(r.get());
  return std::vector<xcb_window_t>(v, v + xcb_query_tree_children_length(r.get()));
}

// The shown, ordinary (not override-redirect) windows among the given ones.
std::vector<xcb_window_t> ShownOrdinary(xcb_connection_t* c, const std::vector<xcb_window_t>& windows) {
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (xcb_window_t w : windows) cookies.push_back(xcb_get_window_attributes(c, w));
  std::vector<xcb_window_t> out;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    Reply<xcb_get_window_attributes_reply_t> r(xcb_get_window_attributes_reply(c, cookies[i], nullptr));
    if (r && r->map_state == XCB_MAP_STATE_VIEWABLE && !r->override_redirect) out.push_back(windows[i]);
  }
  return out;
}

// Without a window manager's client list: the root's shown children, and the children of those
// (a window manager that does not announce itself still wraps clients in frames). Topmost first.
std::optional<xcb_window_t> FindInTree(xcb_connection_t* c, xcb_window_t root, xcb_atom_t wmPid, pid_t pid) {
  std::vector<xcb_window_t> top = ShownOrdinary(c, Children(c, root));
  std::vector<xcb_window_t> ordered(top.rbegin(), top.rend());
  if (auto w = FirstOfPid(c, ordered, wmPid, pid)) return w;
  for (xcb_window_t frame : ordered) {
    const auto inner = Children(c, frame);
    if (auto w = FirstOfPid(c, std::vector<xcb_window_t>(inner.rbegin(), inner.rend()), wmPid, pid)) return w;
  }
  return std::nullopt;
}

class X11WindowActivator final : public WindowActivator {
 public:
  bool Activate(ProcessId pid) override {
    Connection conn;
    if (!conn.ok()) return false;
    xcb_connection_t* c = conn.get();
    const xcb_window_t root = conn.root();
    const Atoms a{Atom(c, "_NET_SUPPORTING_WM_CHECK"), Atom(c, "_NET_CLIENT_LIST"), Atom(c, "_NET_WM_PID"),
                  Atom(c, "_NET_ACTIVE_WINDOW")};
    if (a.wmPid == XCB_ATOM_NONE) return false;

    const bool managed = WindowManagerRuns(c, root, a);
    std::optional<xcb_window_t> target;
    if (managed) {
      const auto list = Property32(c, root, a.clientList, XCB_ATOM_WINDOW, 1u << 16);
      target = FirstOfPid(c, std::vector<xcb_window_t>(list.begin(), list.end()), a.wmPid, pid);
    }
    if (!target) target = FindInTree(c, root, a.wmPid, pid);
    if (!target) return false;

    if (managed) {
      // The window manager decides: ask it as a pager or taskbar would (source 2), which it
      // honours without focus-stealing checks, and which also brings back a minimised window.
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = *target;
      ev.type = a.activeWindow;
      ev.data.data32[0] = 2;
      ev.data.data32[1] = XCB_CURRENT_TIME;
      ev.data.data32[2] = XCB_WINDOW_NONE;
      xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&ev));
    } else {
      const uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_map_window(c, *target);
      xcb_configure_window(c, *target, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, *target, XCB_CURRENT_TIME);
    }
    xcb_flush(c);
    // One round trip, so the server has acted on the requests before the connection closes.
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return true;
  }
};

}  // namespace

std::unique_ptr<WindowActivator> MakeWindowActivator() { return std::make_unique<X11WindowActivator>(); }

}  // namespace tq
