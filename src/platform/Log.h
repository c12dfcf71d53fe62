#pragma once
#include <string_view>

namespace tq {

// The program's log: one line per event on the standard error (which the desktop session keeps
// in its journal), so that "it does not start" leaves something to look at. Never a password
// or the connection file's content.
enum class LogLevel { Info, Warning, Error };
void Log(LogLevel level, std::string_view text);

// A windowed program on Windows starts without a console: its answers to --help and --version
// go to the console of the command prompt that started it, when there is one and the standard
// output is not already a file or a pipe. Elsewhere there is nothing to do.
void UseParentConsole();

}  // namespace tq
