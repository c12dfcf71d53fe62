#pragma once
// Key paths and names as both key stores read them (platform/KeyStore.h): parts between "\",
// CP949 bytes, ASCII letters without case.
#include <string>
#include <string_view>

namespace tq::keypath {

// "\SOFTWARE\\TQCONF\" -> "SOFTWARE\TQCONF": empty parts carry no meaning in a key path.
inline std::string Normalize(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) {
      if (!out.empty()) out.push_back('\\');
      out.append(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

// Names are CP949 bytes. ASCII letters compare without case; the trail byte of a double-byte
// character may itself be an ASCII letter ("똠" is 8C 63) and is left as it is, so two different
// Korean names never fold to the same one.
inline std::string Fold(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b >= 0x81 && b <= 0xFE && i + 1 < out.size())
      ++i;
    else if (b >= 'a' && b <= 'z')
      out[i] = static_cast<char>(b - 'a' + 'A');
  }
  return out;
}

// The administrator's layer: the key path "SOFTWARE\Policies" and every key below it, given
// normalized and folded.
inline bool InPolicyLayer(std::string_view fold) {
  static constexpr std::string_view kPolicies = "SOFTWARE\\POLICIES";
  return fold.substr(0, kPolicies.size()) == kPolicies &&
         (fold.size() == kPolicies.size() || fold[kPolicies.size()] == '\\');
}

}  // namespace tq::keypath
