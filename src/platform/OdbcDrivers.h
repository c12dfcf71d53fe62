#pragma once
#include <string>
#include <vector>

namespace tq {

// The ODBC drivers this process can load, by the names a connection string's DRIVER takes. On
// Linux the suite uses FreeTDS (unixODBC's "FreeTDS"); on Windows, the drivers the machine lists
// as installed for this process's own view of the registry (a 64-bit program loads 64-bit
// drivers only).
std::vector<std::string> InstalledOdbcDrivers();

}  // namespace tq
