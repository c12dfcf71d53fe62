#pragma once
#include <string>
#include <vector>

namespace tq {

struct PlatformServices;

// One thing a workstation needs before the suite's users can sign in, as the administrator's
// check finds it: what was looked at, whether it holds, what was found, and, when it does not
// hold, what the administrator has to do. No text ever carries the database password.
struct CheckItem {
  std::string name;
  bool ok = false;
  std::string finding;
  std::string remedy;
};

// How long the check waits at most for each outside party (the program's own limits).
inline constexpr int kCheckLoginTimeoutSec = 15;  // the database login, as the login window's
inline constexpr int kCheckTrayTimeoutSec = 5;    // the display's answer about its tray host

// Checks this workstation for the user running it, with the program's own services (the
// downloader with its own timeouts and the provisioned update key): the user's group, the
// provisioned settings, the folders the program writes, the connection file, the ODBC driver,
// a database login with the file's account, every component at the download location (fetched
// into a temporary folder of its own, so nothing installed changes), and a tray host on the
// display. The items come in that order; an item that cannot be tried because an earlier one
// failed says so.
std::vector<CheckItem> CheckWorkstation(PlatformServices& services);

// One line for the item, verdict first: "[확인] name: finding" or
// "[문제] name: finding → 할 일: remedy". Line breaks inside become blanks.
std::string CheckLine(const CheckItem& item);

}  // namespace tq
