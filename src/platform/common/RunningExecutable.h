#pragma once
#include <string>

namespace tq {

// The running executable's full path, as the platform names it (what a restart starts); empty
// when the platform cannot tell. Each platform's services file defines it.
std::string RunningExecutable();

}  // namespace tq
