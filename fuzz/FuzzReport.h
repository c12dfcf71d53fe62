#pragma once
// How a fuzz target reports a broken promise: what broke, with the texts in question (bytes
// outside printable ASCII, and the backslash, as \xNN), then an abort the fuzzer records.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tqfuzz {

inline std::string Shown(std::string_view s) {
  std::string t;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      t += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      t += hex;
    }
  }
  return t;
}

[[noreturn]] inline void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "invariant broken: %s [%s]\n", what, Shown(detail).c_str());
  std::abort();
}

[[noreturn]] inline void Fail(const char* what, std::string_view in, std::string_view out) {
  std::fprintf(stderr, "invariant broken: %s [%s] -> [%s]\n", what, Shown(in).c_str(), Shown(out).c_str());
  std::abort();
}

}  // namespace tqfuzz
