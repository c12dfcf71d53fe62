#include "platform/Version.h"

namespace tq {
const char* ProgramVersion() { return "1.0"; }
}  // namespace tq
