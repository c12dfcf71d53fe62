// Bringing a suite program's window to the front: on Linux on a real X server (Xvfb), with a
// window manager or, when the test is started with --no-wm, without one; on Windows (under Wine,
// whose windows live in its server alone) through the foreground window.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <xcb/xcb.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/ProcessTable.h"
#include "shell/ProgramControl.h"
#include "shellcore/StandIns.h"

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32

// Waits until `window` is the foreground window (the switch may land a moment after the call).
bool WaitUntilForeground(HWND window, std::chrono::milliseconds within) {
  // Polls every 5 ms against a steady-clock deadline; returns true as soon as the window is in
  // front, false once the deadline has passed (10 s gives about 2000 polls).
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (GetForegroundWindow() != window) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

#else

// /proc/self/cmdline holds the arguments separated by NULs, so each getline on '\0' yields one
// argument; "--no-wm" counts only as a whole argument, wherever it stands.
bool RunWithoutWindowManager() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');)
    if (arg == "--no-wm") return true;
  return false;
}

// The test's own connection to the X server, separate from the activator's, for reading the window
// manager's state. A failed connect throws, so a run without a display fails in the fixture.
class Display {
 public:
  Display() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("no X display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // Property-change events on the root are what wake WaitUntilActive when the window manager
    // rewrites _NET_ACTIVE_WINDOW; without this mask the wait could only time out.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    activeAtom_ = Atom("_NET_ACTIVE_WINDOW");
    wmCheckAtom_ = Atom("_NET_SUPPORTING_WM_CHECK");
    // Flushed so the event mask is in effect before the first wait.
    xcb_flush(c_);
  }
  ~Display() { xcb_disconnect(c_); }

  // Window32 gives 0 when the property is missing or is not one 32-bit window id, so any other
  // value counts as a window manager.
  bool HasWindowManager() { return Window32(root_, wmCheckAtom_) != 0; }
  uint32_t ActiveWindow() { return Window32(root_, activeAtom_); }
  // A null reply gives 0.
  uint32_t InputFocus() {
    auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const uint32_t w = r ? r->focus : 0;
    std::free(r);
    return w;
  }
  // Of the given top-level windows (or the frames around them), the one stacked highest.
  uint32_t TopmostOf(uint32_t a, uint32_t b) {
    auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    uint32_t top = 0;
    const xcb_window_t* kids = xcb_query_tree_children(r);
    // Children come back in stacking order, so the last match is the highest; only direct children
    // of the root are compared, and 0 means neither was found.
    for (int i = 0; i < xcb_query_tree_children_length(r); ++i)  // bottom to top
      if (kids[i] == a || kids[i] == b) top = kids[i];
    std::free(r);
    return top;
  }

  // Waits, on the root's property changes, until _NET_ACTIVE_WINDOW names `window`.
  bool WaitUntilActive(uint32_t window, std::chrono::milliseconds within) {
    // Re-reads the property on every round; between rounds it sleeps in poll on the connection's
    // descriptor for at most the time left, then drains the queued events, whose content is
    // ignored.
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (ActiveWindow() != window) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The remaining time is at most the 10 s the tests give, so the int milliseconds poll takes
      // cannot overflow.
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) std::free(ev);
    }
    return true;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }
  uint32_t Window32(xcb_window_t w, xcb_atom_t prop) {
    // Reads at most one 32-bit unit of type WINDOW, and checks the format and the four bytes
    // before reading the value.
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, XCB_ATOM_WINDOW, 0, 1), nullptr);
    uint32_t v = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
      v = *static_cast<const uint32_t*>(xcb_get_property_value(r));
    std::free(r);
    return v;
  }

  // root_ is the first screen's root from the setup.
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t activeAtom_ = 0, wmCheckAtom_ = 0;
};

#endif

class WindowActivation : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // Fails early when the X server does not match the run: --no-wm needs a server without a
    // window manager, and otherwise there must be one.
    ASSERT_EQ(display.HasWindowManager(), !withoutWm) << "the X server was not set up as this run expects";
#endif
    pay = s.Start(s.Copy("one", "TQPay.exe"), {"--window"});
    sale = s.Start(s.Copy("one", "tqsale.exe"), {"--window"});
    ASSERT_NE(pay.window, 0u);
    ASSERT_NE(sale.window, 0u);
  }

  // The program's window is in front: the window manager's active window, or without one the
  // window that holds the input focus and is stacked above the other.
  void ExpectInFront(const tqtest::StandIn& front, const tqtest::StandIn& behind) {
#ifdef _WIN32
    EXPECT_TRUE(WaitUntilForeground(reinterpret_cast<HWND>(front.window), 10s))
        << "foreground " << GetForegroundWindow() << ", wanted " << front.window << " (not " << behind.window << ")";
#else
    if (!withoutWm) {
      EXPECT_TRUE(display.WaitUntilActive(front.window, 10s))
          << "active " << display.ActiveWindow() << ", wanted " << front.window;
    } else {
      // Without a window manager nothing arrives later, so focus and stacking are checked once,
      // without waiting.
      EXPECT_EQ(display.InputFocus(), front.window);
      EXPECT_EQ(display.TopmostOf(front.window, behind.window), front.window);
    }
#endif
  }

#ifndef _WIN32
  const bool withoutWm = RunWithoutWindowManager();
  Display display;
#endif
  tqtest::StandIns s;
  // No grace is passed, since these tests only look programs up and never end them.
  std::unique_ptr<tq::ProcessTable> table = tq::MakeProcessTable();
  std::unique_ptr<tq::WindowActivator> windows = tq::MakeWindowActivator();
  tqtest::StandIn pay, sale;
};

// The front switches with each call, so each check shows the call moved it; the third call's
// lower-case name with ".exe" must still match.
TEST_F(WindowActivation, BringsTheNamedProgramToTheFront) {
  EXPECT_TRUE(tq::ActivateProgram("TQPay", *table, *windows));
  ExpectInFront(pay, sale);
  EXPECT_TRUE(tq::ActivateProgram("TQSALE", *table, *windows));
  ExpectInFront(sale, pay);
  // Both the case and the ".exe" suffix differ from the file name TQPay.exe.
  EXPECT_TRUE(tq::ActivateProgram("tqpay.exe", *table, *windows));
  ExpectInFront(pay, sale);
}

TEST_F(WindowActivation, AProgramWithoutAWindowIsFoundButNotActivated) {
  const tqtest::StandIn acc = s.Start(s.Script("one", "TQAcc.exe"));
  // No TQMis program runs in this fixture, so nothing is found.
  EXPECT_FALSE(windows->Activate(acc.pid));
  EXPECT_TRUE(tq::ActivateProgram("TQAcc", *table, *windows));
  EXPECT_FALSE(tq::ActivateProgram("TQMis", *table, *windows));
}

#ifdef _WIN32

TEST_F(WindowActivation, AMinimizedWindowIsRestoredInFront) {
  const tqtest::StandIn mis = s.Start(s.Copy("one", "TQMis.exe"), {"--window"}, tq::WindowStyle::Minimized);
  const auto window = reinterpret_cast<HWND>(mis.window);
  ASSERT_TRUE(IsIconic(window));
  EXPECT_TRUE(tq::ActivateProgram("TQMis", *table, *windows));
  ExpectInFront(mis, pay);
  // Restoring may land after the window is in front, so this polls up to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (IsIconic(window) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(IsIconic(window));
  EXPECT_TRUE(IsWindowVisible(window));
}

#else

TEST_F(WindowActivation, WithoutADisplayNothingIsActivated) {
  // Unset only around the two calls and restored before any check, so a failed expectation cannot
  // leave the variable unset for later tests.
  const std::string saved = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  const bool activated = windows->Activate(pay.pid);
  const bool found = tq::ActivateProgram("TQPay", *table, *windows);
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_FALSE(activated);
  EXPECT_TRUE(found) << "a running copy counts as found even where no window can be raised";
  // With DISPLAY back, the same activator must succeed, so a failed attempt does not stop later
  // ones.
  EXPECT_TRUE(windows->Activate(pay.pid));
}

#endif

}  // namespace
