// Feeds arbitrary field values to the connection string and its translation for the ODBC driver.
// The input is read twice:
// - as four field values (server, database, login, password; each ended by a backslash and one
//   more byte, a doubled backslash standing for one), built into the connection string as the
//   login does: the string must read back exactly those values and nothing else, and the driver's
//   keywords must carry the database, login and password exactly, the server as its parts, and
//   no keyword beyond the fixed ones. The translation may refuse only a value the driver cannot
//   be given whole;
// - as a connection string of its own: reading it may fail only with a database error, and
//   whatever it holds, the driver's keywords are the fixed ones and no more.
// The driver's keywords are read back by the driver's rules and by the driver manager's, so a
// value that would end early or spill into further keywords for either is caught here.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/ConnectionStringParts.h"
#include "database/Database.h"
#include "FuzzReport.h"

namespace {

using tqfuzz::Fail;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The driver's reading of its connection string: parts separated by ';', the keyword up to the
// first '=' (blanks in front skipped), a value in braces running from "{" to the first "}" that
// is followed by ";" or the end, taken literally, any other value up to the next ';'. The driver
// stops at a NUL. Blanks at the ends of a value without braces are dropped here, so such a value
// counts as changed: only braces are sure to carry them.
std::vector<std::pair<std::string, std::string>> ReadDriverString(std::string_view s) {
  if (size_t nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
  std::vector<std::pair<std::string, std::string>> out;
  size_t p = 0;
  while (p < s.size()) {
    while (p < s.size() && s[p] == ';') ++p;
    if (p >= s.size()) break;
    size_t eq = s.find('=', p);
    if (eq == std::string_view::npos) Fail("driver string: a part without '='", s);
    size_t k = p;
    while (k < eq && s[k] == ' ') ++k;
    std::string keyword(s.substr(k, eq - k));
    size_t v = eq + 1;
    std::string value;
    if (v < s.size() && s[v] == '{') {
      size_t end = v + 1;
      for (;;) {
        end = s.find('}', end);
        if (end == std::string_view::npos) Fail("driver string: braces never closed", s);
        if (end + 1 == s.size() || s[end + 1] == ';') break;
        ++end;
      }
      value = std::string(s.substr(v + 1, end - v - 1));
      p = end + 1;
    } else {
      size_t end = s.find(';', v);
      if (end == std::string_view::npos) end = s.size();
      std::string_view raw = s.substr(v, end - v);
      while (!raw.empty() && IsBlank(raw.front())) raw.remove_prefix(1);
      while (!raw.empty() && IsBlank(raw.back())) raw.remove_suffix(1);
      value = std::string(raw);
      p = end;
    }
    out.emplace_back(Upper(keyword), std::move(value));
    if (p < s.size() && s[p] != ';') Fail("driver string: text after a braced value", s);
  }
  return out;
}

// The driver manager's reading, which picks the driver to load (and reads attributes of its own)
// before the driver sees the string: blanks and ';' skipped before a keyword, the keyword up to
// the first '=', a value in braces running to the first "}" not doubled ("}}" standing for one
// "}"; the next keyword may follow the "}" at once), any other value up to the next ';'. It stops
// at a NUL too.
std::vector<std::pair<std::string, std::string>> ReadAsDriverManager(std::string_view s) {
  if (size_t nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
  std::vector<std::pair<std::string, std::string>> out;
  size_t p = 0;
  for (;;) {
    while (p < s.size() && (IsBlank(s[p]) || s[p] == ';' || s[p] == '\v' || s[p] == '\f')) ++p;
    if (p >= s.size()) break;
    size_t eq = s.find('=', p);
    if (eq == std::string_view::npos) break;
    std::string keyword(s.substr(p, eq - p));
    p = eq + 1;
    std::string value;
    if (p < s.size() && s[p] == '{') {
      ++p;
      while (p < s.size() && (s[p] != '}' || (p + 1 < s.size() && s[p + 1] == '}'))) {
        if (s[p] == '}') ++p;
        value += s[p++];
      }
      if (p < s.size()) ++p;  // the closing '}'
    } else {
      size_t end = s.find(';', p);
      if (end == std::string_view::npos) end = s.size();
      value = std::string(s.substr(p, end - p));
      p = end;
    }
    out.emplace_back(Upper(keyword), std::move(value));
  }
  return out;
}

// The keywords the translation gives, in order, with PORT only when the server names no instance
// without a port. Returns the values by keyword; aborts on anything else.
std::map<std::string, std::string> CheckDriverKeywords(const std::string& odbc) {
  auto parts = ReadDriverString(odbc);
  // The driver manager must see the same keywords with the same values: where it splits the
  // string otherwise, a value could name the library it loads.
  if (ReadAsDriverManager(odbc) != parts) Fail("the driver manager reads other keywords than the driver", odbc);
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
  for (auto& [k, v] : parts) {
    names.push_back(k);
    if (!values.emplace(k, v).second) Fail("a keyword appears twice", odbc);
  }
  const bool withPort = values.count("PORT") != 0;
  std::vector<std::string> expected = {"DRIVER", "SERVER"};
  if (withPort) expected.push_back("PORT");
  for (const char* k : {"DATABASE", "UID", "PWD", "TDS_VERSION", "CLIENTCHARSET"}) expected.push_back(k);
  if (names != expected) Fail("other keywords than the fixed ones", odbc);
  if (values["DRIVER"] != "FreeTDS") Fail("driver changed", odbc);
  if (values["TDS_VERSION"] != "7.4") Fail("TDS version changed", odbc);
  if (values["CLIENTCHARSET"] != "UTF-8") Fail("client charset changed", odbc);
  if (values["SERVER"].empty()) Fail("no server", odbc);
  return values;
}

// A value the driver cannot be given whole: a NUL (the driver stops there), or a '}' in a value
// that needs braces (a ';', a '{' in front, blanks at the ends), where the driver and the driver
// manager would end the value at different places.
bool DriverCannotCarry(std::string_view v) {
  if (v.find('\0') != std::string_view::npos) return true;
  const bool braced = v.find(';') != std::string_view::npos ||
                      (!v.empty() && (v.front() == '{' || IsBlank(v.front()) || IsBlank(v.back())));
  return braced && v.find('}') != std::string_view::npos;
}

void CheckFields(const std::string& server, const std::string& database, const std::string& login,
                 const std::string& password) {
  const std::string ado = tq::BuildConnectionString(server, database, login, password);

  std::map<std::string, std::string> keys;
  try {
    keys = tq::db::ParseConnectionString(ado);
  } catch (const tq::db::DbError&) {
    Fail("the built string does not read", ado);
  }
  const std::map<std::string, std::string> expectedKeys = {
      {"provider", "SQLOLEDB"},      {"data source", server}, {"network library", "DBMSSOCN"},
      {"initial catalog", database}, {"user id", login},      {"password", password},
  };
  if (keys != expectedKeys) Fail("the built string reads back other values", ado);

  // What the server value becomes for the driver.
  const tq::db::DataSourceParts ds = tq::db::SplitDataSource(server);
  const bool instanceOnly = !ds.instance.empty() && ds.port.empty();
  const std::string driverServer = instanceOnly ? ds.host + "\\" + ds.instance : ds.host;
  const std::string driverPort = ds.port.empty() ? "1433" : ds.port;

  std::string odbc;
  try {
    odbc = tq::TranslateToOdbc(ado);
  } catch (const tq::db::DbError&) {
    const bool mayRefuse = ds.host.empty() || DriverCannotCarry(driverServer) ||
                           (!instanceOnly && DriverCannotCarry(driverPort)) || DriverCannotCarry(database) ||
                           DriverCannotCarry(login) || DriverCannotCarry(password);
    if (!mayRefuse) Fail("a value the driver can carry was refused", ado);
    return;
  }
  auto values = CheckDriverKeywords(odbc);
  if (values["DATABASE"] != database) Fail("database changed on the way to the driver", odbc);
  if (values["UID"] != login) Fail("login changed on the way to the driver", odbc);
  if (values["PWD"] != password) Fail("password changed on the way to the driver", odbc);
  if (values["SERVER"] != driverServer) Fail("server changed on the way to the driver", odbc);
  if (instanceOnly ? values.count("PORT") != 0 : values["PORT"] != driverPort)
    Fail("port changed on the way to the driver", odbc);
  // A plain host name reaches the driver exactly as written, on the default port.
  if (!server.empty() && server.find_first_of(",\\ \t\r\n") == std::string::npos && server != "." &&
      Upper(server) != "(LOCAL)" && Upper(server.substr(0, 4)) != "TCP:" &&
      (values["SERVER"] != server || values["PORT"] != "1433"))
    Fail("a plain host changed on the way to the driver", odbc);
}

void CheckRawString(const std::string& text) {
  std::map<std::string, std::string> keys;
  try {
    keys = tq::db::ParseConnectionString(text);
  } catch (const tq::db::DbError&) {
    try {
      (void)tq::TranslateToOdbc(text);
    } catch (const tq::db::DbError&) {
      return;
    }
    Fail("translated a string that does not read", text);
  }
  std::string odbc;
  try {
    odbc = tq::TranslateToOdbc(text);
  } catch (const tq::db::DbError&) {
    return;  // no server, or a value the driver cannot carry
  }
  auto values = CheckDriverKeywords(odbc);
  // Each of the driver's values is one of the string's values under a name for it, or empty when
  // the string names none.
  auto fromOneOf = [&keys](const std::string& v, std::initializer_list<const char*> names) {
    bool any = false;
    for (const char* n : names) {
      auto it = keys.find(n);
      if (it == keys.end()) continue;
      any = true;
      if (it->second == v) return true;
    }
    return !any && v.empty();
  };
  if (!fromOneOf(values["DATABASE"], {"database", "initial catalog"})) Fail("database from nowhere", odbc);
  if (!fromOneOf(values["UID"], {"uid", "user id"})) Fail("login from nowhere", odbc);
  if (!fromOneOf(values["PWD"], {"pwd", "password"})) Fail("password from nowhere", odbc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckRawString(std::string(reinterpret_cast<const char*>(data), size));

  FuzzedDataProvider in(data, size);
  std::string server = in.ConsumeRandomLengthString(256);
  std::string database = in.ConsumeRandomLengthString(256);
  std::string login = in.ConsumeRandomLengthString(256);
  std::string password = in.ConsumeRandomLengthString(256);
  CheckFields(server, database, login, password);
  return 0;
}
