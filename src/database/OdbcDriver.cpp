/*
 * Chooses the installed ODBC driver the connection string is written for, by a fixed order of
 * preference, and keeps the machine's choice for the rest of the process.
 */
#include "database/OdbcDriver.h"

#include <algorithm>
#include <cctype>

#include "platform/OdbcDrivers.h"

namespace tq {
namespace {

bool SameName(const std::string& a, const std::string& b) {
  // The four-iterator std::equal also requires equal lengths, so a name that merely begins with
  // another does not match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

OdbcDriver PickOdbcDriver(const std::vector<std::string>& installed) {
  static const OdbcDriver kPreferred[] = {
      {"ODBC Driver 18 for SQL Server", OdbcDriverFamily::kMicrosoftOdbc},
      {"ODBC Driver 17 for SQL Server", OdbcDriverFamily::kMicrosoftOdbc},
      {"SQL Server", OdbcDriverFamily::kSqlServer},
      {"FreeTDS", OdbcDriverFamily::kFreeTds},
  };
  // Preference order comes first, so installed {"FreeTDS", "sql server"} gives the "SQL Server"
  // entry, spelled as in the table.
  for (const OdbcDriver& driver : kPreferred)
    for (const std::string& name : installed)
      if (SameName(name, driver.name)) return driver;
  return {"SQL Server", OdbcDriverFamily::kSqlServer};
}

const OdbcDriver& MachineOdbcDriver() {
  // Listed once; a driver installed or removed later in the run is not seen.
  static const OdbcDriver driver = PickOdbcDriver(InstalledOdbcDrivers());
  return driver;
}

}  // namespace tq
