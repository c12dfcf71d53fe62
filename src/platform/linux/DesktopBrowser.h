#pragma once
#include <memory>
#include <string>

#include "platform/WebBrowser.h"

namespace tq {

// The desktop's browser on Linux: `program` (xdg-open, the desktop's own choice) started with
// the address as its one argument, not waited for. Tests hand a program of their own.
std::unique_ptr<WebBrowser> MakeDesktopBrowser(std::string program = "xdg-open");

}  // namespace tq
