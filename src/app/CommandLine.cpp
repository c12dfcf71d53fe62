/*
 * Reads the command line and environment before Qt starts, without needing a display.
 * ReadCommandLine scans the arguments in order, and the first of --help/-h, --version or --check
 * decides the action; otherwise the action is Run. HelpText begins with UsageText, so the usage
 * line reads the same in both outputs. MissingDisplay combines QT_QPA_PLATFORM, any -platform
 * argument and the DISPLAY and WAYLAND_DISPLAY variables into a reason Qt could not reach a
 * display, or nothing.
 */
#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// An unset variable and one set to an empty value both come back empty, so callers treat them
// alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

CommandLineAction ReadCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The first matching flag wins: "--check --help" yields Check. Every other argument is skipped
    // here and left for Qt.
    if (a == "--help" || a == "-h") return CommandLineAction::Help;
    if (a == "--version") return CommandLineAction::Version;
    if (a == "--check") return CommandLineAction::Check;
  }
  return CommandLineAction::Run;
}

std::string UsageText() { return "usage: tqmain [--help | --version | --check]\n"; }

// The package's version (the windows' "version 1.0" label is the launcher's own text).
std::string VersionText() { return "tqmain " TQ_VERSION "\n"; }

std::string HelpText() {
  return UsageText() +
         "\n"
         "The sign-in and launcher hub of the suite: keeps the workstation's shared components current,\n"
         "signs the user in against the suite's database and starts the suite's programs from its\n"
         "launcher and tray icon. It takes no arguments of its own; Qt's (-platform, -display, ...) pass.\n"
         "\n"
         "  --help       this text\n"
         "  --version    the program's version\n"
         "  --check      checks this workstation for the user running it, one line per item (in Korean):\n"
         "               the user's group, the provisioned settings, the writable folders, the connection\n"
         "               file, the ODBC driver, a database login with the file's account, every component\n"
         "               at the download location (and its signature with an update key), a tray host\n"
         "               on the display; exit 0 when all pass, 1 otherwise. Needs no display.\n"
         "\n"
         "The machine root is $TQ_MACHINE_ROOT, else /var/lib/tqsuite (laid out by tqsuite-setup).\n"
         "Every failure that ends the program, and every message box, is written to the standard error\n"
         "(the desktop session's journal when started from the menu), one line each.\n"
         "Exit status: 0 when the program ended normally or another copy already runs on this display,\n"
         "1 when it could not start or run (or --check found a problem), 2 for an unknown argument.\n";
}

std::optional<std::string> MissingDisplay(int argc, char** argv) {
#ifdef _WIN32
  // A Windows program always has its session's desktop; DISPLAY means nothing there.
  (void)argc;
  (void)argv;
  return std::nullopt;
#endif
  std::string platform = Env("QT_QPA_PLATFORM");
  // Only arguments followed by another are read, since each flag takes a value; a trailing
  // "-platform" or "-display" is never seen. A later -platform overrides both the environment and
  // an earlier one.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-platform" || a == "--platform") platform = argv[i + 1];
    // A display given on the command line is Qt's to try.
    if (a == "-display" || a == "--display") return std::nullopt;
  }
  const std::string display = Env("DISPLAY");
  const std::string wayland = Env("WAYLAND_DISPLAY");
  if (platform.empty()) {
    // With no platform chosen, either variable is enough, because either kind of display may
    // serve.
    if (display.empty() && wayland.empty())
      return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set; start the program in the user's desktop session";
    return std::nullopt;
  }
  // This is a prefix test, so any platform name starting with "xcb" counts as X11 here.
  if (platform.rfind("xcb", 0) == 0 && display.empty())
    return "no display: the X11 platform was chosen (QT_QPA_PLATFORM=" + platform +
           ") but DISPLAY is not set; start the program in the user's desktop session";
  return std::nullopt;
}
