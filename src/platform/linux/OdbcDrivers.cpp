#include "platform/OdbcDrivers.h"

namespace tq {

// The suite talks to SQL Server through FreeTDS on Linux, whatever else unixODBC knows.
std::vector<std::string> InstalledOdbcDrivers() { return {"FreeTDS"}; }

}  // namespace tq
