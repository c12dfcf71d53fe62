// Stands in for one of the suite's programs in the tests: it runs until it is ended.
//   --ready-fd N     write "<pid> <window id>\n" to descriptor N once set up (window id 0 without one)
//   --ignore-term    ignore SIGTERM (only SIGKILL ends it)
//   --report-term    on SIGTERM write "TERM\n" to the ready descriptor before ending
//   --window         map a top-level window carrying _NET_WM_PID (needs $DISPLAY)
//   --hold-fd N      descriptor whose other end the test holds (the script stand-in waits on it)
//   --args-to FILE   write the arguments, one per line, to FILE, report ready, and end once the
//                    test lets go of the hold descriptor
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int g_readyFd = -1;

void OnTerm(int) {
  if (g_readyFd >= 0) {
    const char msg[] = "TERM\n";
    [[maybe_unused]] ssize_t n = write(g_readyFd, msg, sizeof msg - 1);
  }
  _exit(0);
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  bool ignoreTerm = false, reportTerm = false, window = false;
  const char* argsTo = nullptr;
  int holdFd = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ready-fd" && i + 1 < argc) {
      g_readyFd = std::atoi(argv[++i]);
    } else if (a == "--hold-fd" && i + 1 < argc) {
      holdFd = std::atoi(argv[++i]);
    } else if (a == "--ignore-term") {
      ignoreTerm = true;
    } else if (a == "--report-term") {
      reportTerm = true;
    } else if (a == "--window") {
      window = true;
    } else if (a == "--args-to" && i + 1 < argc) {
      argsTo = argv[++i];
    }
  }
  if (argsTo) {
    std::ofstream out(argsTo);
    for (int j = 0; j < argc; ++j) out << argv[j] << '\n';
    out.close();
    const std::string line = std::to_string(getpid()) + " 0\n";
    if (g_readyFd >= 0 && write(g_readyFd, line.data(), line.size()) < 0) return 4;
    char c;
    while (holdFd >= 0 && read(holdFd, &c, 1) > 0) {
    }
    return out ? 0 : 1;
  }
  if (ignoreTerm) signal(SIGTERM, SIG_IGN);
  if (reportTerm) signal(SIGTERM, OnTerm);

  xcb_connection_t* c = nullptr;
  xcb_window_t win = 0;
  if (window) {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 3;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    win = xcb_generate_id(c);
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 100, 100, 200, 150, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    const char* title = "stand-in";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::strlen(title), title);
    xcb_map_window(c, win);
    xcb_flush(c);
    // Ready once the window is really shown (under a window manager, after it was framed).
    while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
      const bool mapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY;
      std::free(ev);
      if (mapped) break;
    }
  }
  if (g_readyFd >= 0) {
    const std::string line = std::to_string(getpid()) + " " + std::to_string(win) + "\n";
    if (write(g_readyFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 4;
    if (!reportTerm) {
      close(g_readyFd);
      g_readyFd = -1;
    }
  }
  if (c) {
    // Serve the window until the display goes away or a signal ends the program.
    while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) std::free(ev);
    return 0;
  }
  for (;;) pause();
}
