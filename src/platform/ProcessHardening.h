#pragma once
#include <optional>
#include <string>

namespace tq {

// Keeps this process's memory (which holds the database password) out of core dumps and away
// from debuggers of the same user. Called first thing by the program and the tools; programs
// they start are not affected.
void ProtectProcessMemory();

// The group this user must belong to for the suite on this workstation (the machine root's
// group), when the user cannot read and write what the suite keeps there; nothing when the
// user may use it.
std::optional<std::string> MissingSuiteGroup();

}  // namespace tq
