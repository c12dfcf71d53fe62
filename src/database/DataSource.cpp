// The ODBC data source the suite's report programs use, with the client alias and TDS entries
// that go with it, kept in the machine's key store while the launcher runs.
#include "database/DataSource.h"

#include <filesystem>
#include <string>

#include "platform/Codepage.h"
#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "settings/ConnectionFile.h"
#include "settings/Settings.h"

namespace tq {

namespace {

constexpr std::string_view kDataSourceKey = "SOFTWARE\\ODBC\\ODBC.INI\\TQCONF";
constexpr std::string_view kAliasKey = "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo";
constexpr std::string_view kProtocolKey = "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\TDS";
constexpr std::string_view kDataSourceListKey = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";
constexpr std::string_view kDataSourceName = "TQCONF";

// A string value as the store keeps text: CP949 bytes without a terminating NUL. A failed
// write is passed over.
void SetText(RegKey& key, std::string_view name, std::string_view utf8) {
  key.Set(Utf8ToAnsi(name), kRegSz, Utf8ToAnsi(utf8));
}

}  // namespace

void RegisterDataSource() {
  // Everything is read before anything is written: a connection file that cannot be read
  // leaves the store untouched.
  const std::string database = ReadConnectionField(DatabaseName);
  const std::string driver = JoinPath(SystemDirectory(), "SQLSRV32.DLL");
  const std::string login = ReadConnectionField(LoginId);
  const std::string server = ReadConnectionField(ServerName);
  const std::string alias = "DBMSSOCN," + ReadConnectionField(ServerName) + ",1433";

  if (auto key = RegKey::Create(kDataSourceKey)) {
    SetText(*key, "Database", database);
    SetText(*key, "Description", "DSN for TQCONF Report");
    SetText(*key, "Driver", driver);
    SetText(*key, "LastUser", login);
    SetText(*key, "Server", server);
  }
  if (auto key = RegKey::Create(kAliasKey)) SetText(*key, server, alias);
  if (auto key = RegKey::Create(kProtocolKey)) SetText(*key, server, "7.0");
  if (auto key = RegKey::Create(kDataSourceListKey)) SetText(*key, kDataSourceName, "SQL Server");
}

void RemoveDataSource() {
  const std::string server = ReadConnectionField(ServerName);

  RegDeleteKeyTree(kDataSourceKey);
  if (auto key = RegKey::Open(kAliasKey)) key->DeleteValue(Utf8ToAnsi(server));
  if (auto key = RegKey::Open(kProtocolKey)) key->DeleteValue(Utf8ToAnsi(server));
  if (auto key = RegKey::Open(kDataSourceListKey)) key->DeleteValue(kDataSourceName);
}

}  // namespace tq
