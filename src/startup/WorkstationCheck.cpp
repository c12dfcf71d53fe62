/*
 * Runs the administrator's workstation check as a fixed sequence of probes, each producing one
 * CheckItem through the Pass and Fail helpers. CheckWorkstation calls them in order and threads
 * two flags: the connection-file and ODBC probes report through reference parameters whether the
 * database login can be tried at all. The component probe fetches every update-pass file with the
 * program's own downloader into a ScratchFolder, which deletes itself when the probe returns.
 * CheckLine then flattens any item into one printable line.
 */
#include "startup/WorkstationCheck.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <system_error>

#include "database/Database.h"
#include "database/OdbcDriver.h"
#include "platform/Downloader.h"
#include "platform/MachineRoot.h"
#include "platform/OdbcDrivers.h"
#include "platform/Paths.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessHardening.h"
#include "platform/TrayHost.h"
#include "settings/ConnectionFile.h"
#include "settings/Settings.h"
#include "startup/UpdatePass.h"

namespace tq {
namespace {

// The policy key as the provisioning commands spell it, with the "HKLM\\" prefix in front.
const std::string kPolicyKeyText = "HKLM\\" + std::string(kPolicyKey);

// A passing item leaves its remedy empty; CheckLine prints a remedy only for failed items that
// have one.
CheckItem Pass(std::string name, std::string finding) { return {std::move(name), true, std::move(finding), {}}; }
CheckItem Fail(std::string name, std::string finding, std::string remedy) {
  return {std::move(name), false, std::move(finding), std::move(remedy)};
}

std::string ProvisionCommand(std::string_view value, std::string_view example) {
  return "tqreg add '" + kPolicyKeyText + "' /v " + std::string(value) + " /d " + std::string(example) + " /f";
}

CheckItem CheckGroup() {
  const std::string name = "사용자 그룹";
  // The group name returned for a user outside the suite group fills both the finding and the
  // usermod remedy.
  if (std::optional<std::string> group = MissingSuiteGroup())
    return Fail(name, "이 사용자는 '" + *group + "' 그룹에 없어 이 컴퓨터의 설정과 받은 파일에 쓸 수 없습니다",
                "관리자가 이 사용자를 그룹에 넣은 뒤(usermod -aG " + *group + " 사용자이름) 다시 로그인하십시오");
  return Pass(name, "이 사용자는 이 컴퓨터의 설정과 받은 파일을 읽고 쓸 수 있습니다");
}

CheckItem CheckLocationSetting(const std::string& location) {
  const std::string name = "설정 REG_HTTPLOC";
  // An empty location also makes CheckWorkstation skip the component fetches.
  if (location.empty())
    return Fail(name, "구성 요소를 받을 곳이 설정되어 있지 않아 구성 요소가 새로 받아지지 않습니다",
                ProvisionCommand("REG_HTTPLOC", "http://서버/경로/"));
  // The address itself is not shown: it may carry an account.
  return Pass(name, "구성 요소를 받을 곳이 설정되어 있습니다");
}

CheckItem CheckUpdateKeySetting(const std::optional<std::string>& key) {
  const std::string name = "설정 REG_UPDATEKEY";
  // Three cases: no value means the key store itself could not be read, an empty value means no
  // key is provisioned (a pass, without signature checks), anything else is a key.
  if (!key)
    return Fail(name,
                "키 저장소를 읽을 수 없어 업데이트 키가 있는지 알 수 없습니다 (아무것도 설치하거나 실행하지 않습니다)",
                "tqsuite-setup으로 머신 루트(" + MachineRoot() + ")를 고치십시오");
  if (key->empty())
    return Pass(name,
                "업데이트 키가 없습니다: 받은 파일의 서명을 검사하지 않으며, 그룹의 사용자는 서로를 믿어야 합니다");
  return Pass(name, "업데이트 키가 있습니다: 받은 파일마다 서명을 검사합니다");
}

// A file is made and removed again: the folder's rights as this user meets them, on every
// platform, without asking how the platform spells them.
CheckItem CheckFolderWritable(const std::string& what, const std::string& folder) {
  const std::string name = what + " " + folder;
  std::error_code ec;
  // With an error code given, an unreadable path reports false here instead of throwing, so it
  // counts as a missing folder.
  if (!std::filesystem::is_directory(NativePath(folder), ec))
    return Fail(name, "폴더가 없습니다", "tqsuite-setup으로 머신 루트를 만드십시오");
  // Two random numbers side by side make the probe name, so it does not meet an existing file.
  std::random_device random;
  const std::filesystem::path probe =
      NativePath(JoinPath(folder, ".tqcheck-" + std::to_string(random()) + std::to_string(random())));
  bool written = false;
  {
    // Scoped so the stream is closed before the probe is removed; opening for writing is the whole
    // test.
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    written = static_cast<bool>(out);
  }
  // Removal runs even when nothing was created, and its error is ignored.
  std::filesystem::remove(probe, ec);
  if (!written)
    return Fail(name, "이 사용자가 이 폴더에 쓸 수 없어 받은 파일을 넣을 수 없습니다",
                "이 사용자를 스위트 그룹에 넣거나 tqsuite-setup으로 폴더의 권한을 고치십시오");
  return Pass(name, "이 사용자가 쓸 수 있습니다");
}

// The connection file, and whether its fields can be read. The fields themselves are never shown.
CheckItem CheckConnectionFile(bool& readable) {
  // Cleared first so every early return leaves the flag false; only the final pass sets it.
  readable = false;
  const std::string path = ConnectionFilePath();
  const std::string name = "연결 파일 " + path;
  if (std::optional<std::string> refusal = ConnectionFileRefusal()) {
    // The refusal's last line is what the administrator has to do.
    const size_t cut = refusal->rfind('\n');
    return Fail(name, refusal->substr(0, cut), cut == std::string::npos ? std::string() : refusal->substr(cut + 1));
  }
  std::error_code ec;
  if (!std::filesystem::exists(NativePath(path), ec))
    return Fail(name, "연결 파일이 없습니다",
                "관리자가 tqconnfile write --server 서버 --login 계정 --database 데이터베이스 로 만드십시오");
  std::string server, login, database;
  // The password is read and thrown away only to prove it can be read; any ConnectionFileError
  // fails the item.
  try {
    server = ReadConnectionField(ServerName);
    login = ReadConnectionField(LoginId);
    database = ReadConnectionField(DatabaseName);
    (void)ReadConnectionField(LoginPassword);
  } catch (const ConnectionFileError&) {
    return Fail(name, "이 사용자가 연결 파일을 읽을 수 없습니다",
                "이 사용자를 스위트 그룹에 넣거나 tqsuite-setup으로 파일의 권한을 고치십시오");
  }
  std::string empty;
  // Lists the empty fields comma-separated: an empty server and database give "서버, 데이터베이스". The
  // password is not among them.
  for (const auto& [field, label] : {std::pair{&server, "서버"}, {&login, "계정"}, {&database, "데이터베이스"}})
    if (field->empty()) empty += std::string(empty.empty() ? "" : ", ") + label;
  if (!empty.empty())
    return Fail(
        name,
        "연결 파일의 항목이 비어 있습니다: " + empty + " (REG_CONNKEY가 파일을 만들 때의 키와 다를 수도 있습니다)",
        "관리자가 tqconnfile write로 연결 파일을 다시 만드십시오");
  readable = true;
  return Pass(name, "있고, 소유자와 권한이 맞으며, 항목을 읽을 수 있습니다");
}

CheckItem CheckOdbcDriver(bool& listed) {
  const OdbcDriver& driver = MachineOdbcDriver();
  const std::string name = "ODBC 드라이버 " + driver.name;
  listed = false;
#ifdef _WIN32
  // Windows' driver manager reads its list from the registry; the platform reads the same list
  // (asking the driver manager for it aborts under Wine).
  const auto sameName = [](const std::string& a, const std::string& b) {
    // The four-iterator std::equal also requires equal lengths, so this is a whole-name,
    // case-insensitive match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };
  for (const std::string& installed : InstalledOdbcDrivers()) listed = listed || sameName(installed, driver.name);
#else
  // A driver-manager error is swallowed, so the driver is then reported as not registered.
  try {
    listed = db::DriverListed(driver.name);
  } catch (const db::DbError&) {
  }
#endif
  if (!listed)
#ifdef _WIN32
    return Fail(name, "ODBC 드라이버 관리자에 이 드라이버가 없습니다",
                "SQL Server용 ODBC 드라이버(ODBC Driver 18 for SQL Server)를 설치하십시오");
#else
    return Fail(name, "ODBC 드라이버 관리자(unixODBC)에 이 드라이버가 등록되어 있지 않습니다",
                "apt-get install tdsodbc unixodbc 로 설치하고 odbcinst.ini에 [FreeTDS]가 있는지 확인하십시오");
#endif
  return Pass(name, "설치되어 있습니다");
}

CheckItem CheckDatabaseLogin(bool fileReadable, bool driverListed) {
  const std::string name = "데이터베이스 로그인";
  // The login is tried only when both earlier items passed; otherwise it names the item to fix
  // first.
  if (!fileReadable) return Fail(name, "연결 파일을 읽을 수 없어 해 보지 않았습니다", "연결 파일부터 고치십시오");
  if (!driverListed) return Fail(name, "ODBC 드라이버가 없어 해 보지 않았습니다", "ODBC 드라이버부터 설치하십시오");
  const std::string limit = " (" + std::to_string(kCheckLoginTimeoutSec) + "초 안에)";
  try {
    db::Connection connection;
    // The fields are read again here, not reused from CheckConnectionFile, so a
    // ConnectionFileError can still arise and is caught below.
    connection.ConnectionString =
        BuildConnectionString(ReadConnectionField(ServerName), ReadConnectionField(DatabaseName),
                              ReadConnectionField(LoginId), ReadConnectionField(LoginPassword));
    // The same limit appears in the finding text, so the reported seconds match the real wait.
    connection.ConnectionTimeout = kCheckLoginTimeoutSec;
    connection.Open();
    connection.Close();
  } catch (const db::DbError& e) {
    // SQL Server refuses a login with error 18456 (SQLSTATE 28000); everything else is the way there.
    const std::string code = " (SQLSTATE " + e.SqlState() + ", 오류 " + std::to_string(e.NativeCode()) + ")";
    // Either signal alone counts as a refused login; every other error is treated as the way to
    // the server and reported with the time limit.
    if (e.SqlState() == "28000" || e.NativeCode() == 18456)
      return Fail(name, "서버가 연결 파일의 계정으로 로그인을 거부했습니다" + code,
                  "연결 파일의 계정과 비밀번호, 데이터베이스 이름을 서버의 것과 맞추어 tqconnfile write로 다시 "
                  "만드십시오");
    return Fail(name, "서버에 로그인하지 못했습니다" + limit + code,
                "연결 파일의 서버 이름과 포트, 서버가 켜져 있는지, 이 컴퓨터에서 서버에 닿는지 확인하십시오");
  } catch (const ConnectionFileError&) {
    return Fail(name, "연결 파일을 읽을 수 없어 해 보지 않았습니다", "연결 파일부터 고치십시오");
  }
  return Pass(name, "연결 파일의 계정으로 로그인했습니다" + limit);
}

// A folder of the check's own, removed with everything in it when the check ends.
class ScratchFolder {
 public:
  // Up to 100 random names are tried under the temp folder. An existing name just makes
  // create_directory return false; any error, including no temp folder, ends the loop with path_
  // empty, so ok() is false.
  ScratchFolder() {
    std::random_device random;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; !ec && attempt < 100; ++attempt) {
      const auto candidate = base / ("tqcheck-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, ec)) {
        path_ = candidate;
        // Replaces the permissions so only the owner may enter; an error here is ignored and the
        // folder is still used.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ec);
        return;
      }
    }
  }
  // Deletes the folder and everything fetched into it; failures are ignored.
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  std::string path() const { return Utf8Path(path_); }

 private:
  std::filesystem::path path_;
};

// The limits come from a default-constructed DownloaderOptions, quoted in the failure text.
std::string LocationLimits() {
  const DownloaderOptions limits;
  return "연결 " + std::to_string(limits.connectTimeoutSec) + "초, 느린 전송 " +
         std::to_string(limits.lowSpeedTimeSec) + "초, 전체 " + std::to_string(limits.totalTimeoutSec) + "초";
}

// Every file the update pass brings, fetched in full into the scratch folder by the program's own
// downloader: reachable, and with an update key its signature checked as a real fetch checks it.
void CheckComponents(PlatformServices& services, const std::string& location, bool keySet,
                     std::vector<CheckItem>& items) {
  // The three components in pass order, then the start-up picture.
  std::vector<std::string_view> files(std::begin(kComponentFiles), std::end(kComponentFiles));
  files.push_back(kStartupPicture);
  // One folder serves all files; if it could not be made, each file gets its own failed item.
  ScratchFolder scratch;
  for (std::string_view file : files) {
    const std::string name = "구성 요소 " + std::string(file);
    if (!scratch.ok()) {
      items.push_back(Fail(name, "임시 폴더를 만들 수 없어 받아 보지 않았습니다", "임시 폴더(TMPDIR)를 확인하십시오"));
      continue;
    }
    try {
      // A fresh downloader per file, so one file's trouble does not carry into the next.
      std::unique_ptr<DownloaderComponent> downloader = services.downloaders->Create();
      // A false return means the file was not brought, as distinct from a thrown error.
      if (!downloader->DownloadFile(location, scratch.path(), std::string(file))) {
        items.push_back(Fail(name, "받을 곳에서 받지 못했습니다 (" + LocationLimits() + ")",
                             "REG_HTTPLOC이 가리키는 곳에 이 파일이 있는지, 이 컴퓨터에서 그곳에 닿는지 확인하십시오"));
        continue;
      }
    } catch (const SignatureError& e) {
      items.push_back(Fail(name, e.what(), "받을 곳의 파일을 업데이트 키의 비밀 키로 다시 서명하십시오 (tqsign sign)"));
      continue;
    } catch (const UpdateKeyError& e) {
      items.push_back(Fail(name, e.what(), ProvisionCommand("REG_UPDATEKEY", "공개키") + " (tqsign keygen이 만든 키)"));
      continue;
    } catch (const DownloadError& e) {
      items.push_back(Fail(name, e.what(), "임시 폴더(TMPDIR)를 확인하십시오"));
      continue;
    }
    items.push_back(
        Pass(name, keySet ? "받을 곳에서 받았고 서명이 맞습니다" : "받을 곳에서 받았습니다 (서명 검사 없음)"));
  }
}

CheckItem CheckTrayHost() {
  const std::string name = "트레이";
  const TrayHostAnswer tray = FindTrayHost();
  // kNoDisplay, like any unlisted state, leaves the switch and reaches the no-display failure
  // below.
  switch (tray.state) {
    case TrayHostState::kPresent:
      return Pass(name, "디스플레이 " + tray.display + "에 알림 영역이 있습니다");
    case TrayHostState::kAbsent:
      return Fail(name, "디스플레이 " + tray.display + "에 알림 영역(시스템 트레이)을 맡은 프로그램이 없습니다",
                  "데스크톱의 패널에 알림 영역을 켜거나 트레이를 맡는 프로그램을 설치하십시오");
    case TrayHostState::kUnreachable:
      return Fail(
          name,
          "디스플레이 " + tray.display + "에 연결하지 못했습니다 (" + std::to_string(kCheckTrayTimeoutSec) + "초 안에)",
          "사용자의 데스크톱 세션에서 다시 실행하십시오");
    case TrayHostState::kNoDisplay:
      break;
  }
  return Fail(name, "디스플레이가 없어(DISPLAY가 비어 있음) 알림 영역을 확인할 수 없습니다",
              "사용자의 데스크톱 세션에서 다시 실행하십시오");
}

}  // namespace

std::vector<CheckItem> CheckWorkstation(PlatformServices& services) {
  std::vector<CheckItem> items;
  items.push_back(CheckGroup());
  const std::string location = ReadSetting(REG_HTTPLOC);
  items.push_back(CheckLocationSetting(location));
  // The update key is read once; its three states drive both its own item and whether components
  // are fetched.
  const std::optional<std::string> key = ReadUpdateKey();
  items.push_back(CheckUpdateKeySetting(key));
  items.push_back(CheckFolderWritable("시스템 폴더", SystemDirectory()));
  items.push_back(CheckFolderWritable("프로그램 폴더", services.programFolder));
  bool fileReadable = false;
  items.push_back(CheckConnectionFile(fileReadable));
  bool driverListed = false;
  items.push_back(CheckOdbcDriver(driverListed));
  items.push_back(CheckDatabaseLogin(fileReadable, driverListed));
  // Components are fetched only with a location and a readable key store; a non-empty key means
  // signatures are checked.
  if (!location.empty() && key) CheckComponents(services, location, !key->empty(), items);
  items.push_back(CheckTrayHost());
  return items;
}

std::string CheckLine(const CheckItem& item) {
  std::string line = (item.ok ? "[확인] " : "[문제] ") + item.name + ": " + item.finding;
  if (!item.ok && !item.remedy.empty()) line += " → 할 일: " + item.remedy;
  // Line breaks anywhere, such as those in a refusal's finding, become blanks so each item stays
  // one line.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace tq
