#pragma once
#include <optional>
#include <string>

// What the command line asks of the program before any window or display is needed. The program
// takes no arguments of its own beyond --help, --version and --check; whatever else is given is
// Qt's to take (-platform, -display, ...), and what Qt leaves over is a misuse.
enum class CommandLineAction { Run, Help, Version, Check };
CommandLineAction ReadCommandLine(int argc, char** argv);

// The --help text (stdout) and the usage line given with a misuse (stderr).
std::string HelpText();
std::string UsageText();
// "tqmain 1.0".
std::string VersionText();

// Why the program cannot reach a display when Qt would look for one, before QApplication aborts
// on it: the X11 platform without DISPLAY, or no platform chosen and neither DISPLAY nor
// WAYLAND_DISPLAY set. Nothing when a display is named or another platform was chosen.
std::optional<std::string> MissingDisplay(int argc, char** argv);
