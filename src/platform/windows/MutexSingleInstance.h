#pragma once
#include <string>
#include <string_view>

namespace tq::win {

// The name of the single-instance lock for a display: a named object in the session's own
// namespace (Local\), carrying the user's SID so that another user of the same session has a
// lock of their own, and the display name percent-encoded (a '\' would open a namespace).
// Empty when the user's SID cannot be read.
std::wstring InstanceLockName(std::string_view displayName);

}  // namespace tq::win
