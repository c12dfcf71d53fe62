// The data source, client alias and TDS entries in the machine's key store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#ifdef _WIN32
#include <windows.h>
#endif

#include "database/DataSource.h"
#include "platform/Codepage.h"
#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "settings/ConnectionFile.h"
#include "settings/Settings.h"
#include "support/ConnectionFileWriter.h"
#include "support/TempMachineRoot.h"

namespace {

constexpr const char* kDsKey = "SOFTWARE\\ODBC\\ODBC.INI\\TQCONF";
constexpr const char* kAliasKey = "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo";
constexpr const char* kTdsKey = "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\TDS";
constexpr const char* kListKey = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The string value's bytes, or "<missing>" / "<no key>".
std::string Value(const char* key, const std::string& name) {
  auto k = tq::RegKey::Open(key);
  if (!k) return "<no key>";
  auto v = k->Query(name);
  if (!v) return "<missing>";
  EXPECT_EQ(v->type, tq::kRegSz) << key << " " << name;
  return v->bytes;
}

std::vector<std::string> Names(const char* key) {
  auto k = tq::RegKey::Open(key);
  return k ? k->ValueNames() : std::vector<std::string>{"<no key>"};
}

// What the four keys hold, value by value ("<no key>" for a missing key): the whole of what
// registering and removing may touch. (The list of data sources may hold other programs' entries,
// and on Windows exist before any test.)
std::map<std::string, std::map<std::string, std::string>> Snapshot() {
  std::map<std::string, std::map<std::string, std::string>> all;
  for (const char* key : {kDsKey, kAliasKey, kTdsKey, kListKey}) {
    auto& values = all[key];
    auto k = tq::RegKey::Open(key);
    if (!k) values["<no key>"] = "";
    for (const std::string& name : k ? k->ValueNames() : std::vector<std::string>{}) values[name] = Value(key, name);
  }
  return all;
}

class DataSourceTest : public ::testing::Test {
 protected:
  TempMachineRoot root;
  void WriteFile(const std::string& server, const std::string& login = "tqapp", const std::string& db = "TQSUITE") {
    tqtest::WriteConnectionFile({"1", server, login, "secret", db});
  }
  void ExpectRegisteredFor(const std::string& server) {
    EXPECT_EQ(Value(kDsKey, "Database"), "TQSUITE");
    EXPECT_EQ(Value(kDsKey, "Description"), "DSN for TQCONF Report");
    EXPECT_EQ(Value(kDsKey, "Driver"), tq::JoinPath(tq::SystemDirectory(), "SQLSRV32.DLL"));
    EXPECT_EQ(Value(kDsKey, "LastUser"), "tqapp");
    EXPECT_EQ(Value(kDsKey, "Server"), server);
    EXPECT_THAT(Names(kDsKey), UnorderedElementsAre("Database", "Description", "Driver", "LastUser", "Server"));
    EXPECT_EQ(Value(kAliasKey, server), "DBMSSOCN," + server + ",1433");
    EXPECT_EQ(Value(kTdsKey, server), "7.0");
    EXPECT_EQ(Value(kListKey, "TQCONF"), "SQL Server");
  }
};

TEST_F(DataSourceTest, RegisterWritesEveryEntry) {
  WriteFile("DBSRV01");
  tq::RegisterDataSource();
  ExpectRegisteredFor("DBSRV01");
#ifdef _WIN32
  // Where the suite's 32-bit report programs look for it: the registry's 32-bit view only.
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY key = nullptr;
    const LONG rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ODBC\\ODBC.INI\\TQCONF", 0, KEY_READ | view, &key);
    if (rc == ERROR_SUCCESS) ::RegCloseKey(key);
    EXPECT_EQ(rc == ERROR_SUCCESS, view == KEY_WOW64_32KEY)
        << (view == KEY_WOW64_32KEY ? "32-bit view" : "64-bit view");
  }
#endif
  EXPECT_THAT(Names(kAliasKey), ElementsAre("DBSRV01"));
  EXPECT_THAT(Names(kTdsKey), ElementsAre("DBSRV01"));
  EXPECT_THAT(Names(kListKey), ElementsAre("TQCONF"));
}

TEST_F(DataSourceTest, RegisteringTwiceLeavesOneSet) {
  WriteFile("10.1.2.3,1433");
  tq::RegisterDataSource();
  tq::RegisterDataSource();
  ExpectRegisteredFor("10.1.2.3,1433");
  EXPECT_THAT(Names(kAliasKey), ElementsAre("10.1.2.3,1433"));
  EXPECT_THAT(Names(kTdsKey), ElementsAre("10.1.2.3,1433"));
  EXPECT_THAT(Names(kListKey), ElementsAre("TQCONF"));
}

TEST_F(DataSourceTest, RegisterWritesOverWithTheFilesCurrentFields) {
  WriteFile("OLDSRV", "olduser", "OLDDB");
  tq::RegisterDataSource();
  WriteFile("DBSRV01");
  tq::RegisterDataSource();
  ExpectRegisteredFor("DBSRV01");
  // The old server's alias entries stay: only removal takes entries away.
  EXPECT_THAT(Names(kAliasKey), UnorderedElementsAre("OLDSRV", "DBSRV01"));
}

TEST_F(DataSourceTest, RemoveTakesAwayWhatRegisterWroteAndKeepsTheKeysAndOthers) {
  // Entries of other programs live under the same keys.
  tq::RegKey::Create(kAliasKey)->Set("OTHERSRV", tq::kRegSz, "DBMSSOCN,OTHERSRV,1433");
  tq::RegKey::Create(kListKey)->Set("OtherDsn", tq::kRegSz, "SQL Server");
  WriteFile("DBSRV01");
  tq::RegisterDataSource();
  tq::RemoveDataSource();
  EXPECT_FALSE(tq::RegKey::Open(kDsKey));
  EXPECT_THAT(Names(kAliasKey), ElementsAre("OTHERSRV"));
  EXPECT_THAT(Names(kTdsKey), IsEmpty());  // the key itself stays
  EXPECT_THAT(Names(kListKey), ElementsAre("OtherDsn"));
}

TEST_F(DataSourceTest, RemoveWithNothingRegisteredChangesNothing) {
  WriteFile("DBSRV01");
  const auto before = Snapshot();
  EXPECT_NO_THROW(tq::RemoveDataSource());
  EXPECT_EQ(Snapshot(), before);
  for (const char* key : {kDsKey, kAliasKey, kTdsKey}) EXPECT_FALSE(tq::RegKey::Open(key)) << key;
}

TEST_F(DataSourceTest, ServerNameChangedBetweenRegisterAndRemove) {
  WriteFile("OLDSRV");
  tq::RegisterDataSource();
  WriteFile("NEWSRV");
  tq::RemoveDataSource();
  // The old name's alias and protocol values stay; the data source and its list entry go.
  EXPECT_FALSE(tq::RegKey::Open(kDsKey));
  EXPECT_EQ(Value(kAliasKey, "OLDSRV"), "DBMSSOCN,OLDSRV,1433");
  EXPECT_EQ(Value(kTdsKey, "OLDSRV"), "7.0");
  EXPECT_THAT(Names(kAliasKey), ElementsAre("OLDSRV"));
  EXPECT_THAT(Names(kListKey), IsEmpty());
}

TEST_F(DataSourceTest, MissingConnectionFileFailsBeforeAnyChange) {
  const auto before = Snapshot();
  EXPECT_THROW(tq::RegisterDataSource(), tq::ConnectionFileError);
  EXPECT_EQ(Snapshot(), before);
  for (const char* key : {kDsKey, kAliasKey, kTdsKey}) EXPECT_FALSE(tq::RegKey::Open(key)) << key;

  WriteFile("DBSRV01");
  tq::RegisterDataSource();
  tqtest::RemoveConnectionFile();
  EXPECT_THROW(tq::RemoveDataSource(), tq::ConnectionFileError);
  ExpectRegisteredFor("DBSRV01");
}

// A system folder with Korean letters in its path: the driver path is stored as CP949 bytes,
// its full byte length.
TEST(DataSourceKoreanPath, DriverPathIsStoredInTheAnsiCodePage) {
  TempMachineRoot outer;
  std::filesystem::path korean = outer.root() / tq::NativePath("시스템 폴더");
  std::filesystem::create_directories(korean / "system");
  TempMachineRoot::SetVariable(tq::Utf8Path(korean));  // outer restores the variable when it ends
  tqtest::WriteConnectionFile({"1", "DBSRV01", "tqapp", "secret", "TQSUITE"});
  tq::RegisterDataSource();
  const std::string utf8 = tq::JoinPath(tq::SystemDirectory(), "SQLSRV32.DLL");
  const std::string ansi = tq::Utf8ToAnsi(utf8);
  ASSERT_NE(ansi, utf8);
  EXPECT_EQ(ansi.size(), utf8.size() - 5 * 3 + 5 * 2);  // five syllables: 3 bytes in UTF-8, 2 in CP949
  EXPECT_EQ(Value(kDsKey, "Driver"), ansi);
  EXPECT_EQ(tq::AnsiToUtf8(Value(kDsKey, "Driver")), utf8);
}

}  // namespace
