#pragma once
#include <string>

namespace tq::plugins {

// The platform's own plugins: shared libraries of this program that hold what the login window
// does not need (the printing library, the download and TLS libraries), loaded the first time
// they are asked for and kept until the program ends. They are found beside the program's other
// private libraries (the executable's run path: the build tree, or <libdir>/tqsuite once
// installed), never in a folder that members of the suite's group could write.
//
// The address of `symbol` in plugin `library` ("libtqprinters.so"); throws std::runtime_error
// with the loader's reason when the plugin or the symbol cannot be had.
void* PluginSymbol(const char* library, const char* symbol);

}  // namespace tq::plugins
