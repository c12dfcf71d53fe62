#pragma once

namespace tq {
// The version the windows show ("version 1.0").
const char* ProgramVersion();
}  // namespace tq
