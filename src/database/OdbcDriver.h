#pragma once
#include <string>
#include <vector>

namespace tq {

// The ODBC driver the suite's connection string is written for. The drivers read different
// keywords, so the string is built for one of three families.
enum class OdbcDriverFamily {
  kFreeTds,        // FreeTDS: SERVER + PORT, a pinned protocol version, text in UTF-8
  kMicrosoftOdbc,  // "ODBC Driver 18/17 for SQL Server": SERVER=tcp:host,port
  kSqlServer,      // "SQL Server", the driver every Windows has: SERVER=host,port over TCP
};

struct OdbcDriver {
  std::string name;  // as DRIVER={...} names it
  OdbcDriverFamily family = OdbcDriverFamily::kSqlServer;
};

// The driver to use among the installed ones: "ODBC Driver 18 for SQL Server", then 17, then
// "SQL Server", then "FreeTDS" (names compare without regard to case). With none of them listed,
// "SQL Server", which every Windows installs.
OdbcDriver PickOdbcDriver(const std::vector<std::string>& installed);

// The machine's driver, picked once at the first use from the platform's installed list.
const OdbcDriver& MachineOdbcDriver();

}  // namespace tq
