#pragma once
#include <string_view>

namespace tq {

// The program's log: one line per event on the standard error (which the desktop session keeps
// in its journal), so that "it does not start" leaves something to look at. Never a password
// or the connection file's content.
enum class LogLevel { Info, Warning, Error };
void Log(LogLevel level, std::string_view text);

}  // namespace tq
