#include "platform/linux/Plugin.h"

#include <dlfcn.h>

#include <stdexcept>

namespace tq::plugins {

void* PluginSymbol(const char* library, const char* symbol) {
  // Loaded once: a second dlopen of the same library only counts a reference. The handle is kept
  // for the program's life (the TLS library pins itself in memory anyway).
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw std::runtime_error(std::string("cannot load ") + library + ": " + (why ? why : "unknown reason"));
  }
  ::dlerror();
  void* address = ::dlsym(handle, symbol);
  if (!address) {
    const char* why = ::dlerror();
    throw std::runtime_error(std::string("no ") + symbol + " in " + library + ": " + (why ? why : "unknown reason"));
  }
  return address;
}

}  // namespace tq::plugins
