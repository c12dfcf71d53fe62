// The connection string as the system builds it, and its translation for the ODBC driver.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <string_view>

#include "database/ConnectionStringParts.h"
#include "database/Database.h"
#include "database/OdbcDriver.h"

namespace tq {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A value that would split the string (';'), be read as a quoted value (a '"' anywhere, or an
// apostrophe in front: "'secret'" would come back as "secret", "''" as nothing) or lose blanks at
// its ends (the syntax trims them off a value written as is) is quoted the way the
// connection-string syntax reads it back: double quotes when the value has none, else single
// quotes when it has no apostrophe, else double quotes with every inner double quote doubled.
// Every other value goes in as read.
std::string QuoteIfNeeded(std::string_view value) {
  const bool quoteInFront = !value.empty() && (value.front() == '"' || value.front() == '\'');
  const bool blankAtAnEnd = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  if (!quoteInFront && !blankAtAnEnd && value.find_first_of(";\"") == std::string_view::npos) return std::string(value);
  if (value.find('"') == std::string_view::npos) return "\"" + std::string(value) + "\"";
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  std::string out = "\"";
  for (char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void Malformed(const std::string& why) {
  throw db::DbError("01S00", 0, "Invalid connection string: " + why);
}

// Two readers see the driver's string, and they read a braced value differently. The driver
// (FreeTDS 1.3) runs it from "{" to the first "}" that is followed by ";" or the end, taken
// literally; the driver manager (unixODBC), which picks the driver library to load from the same
// string, ends it at the first "}" that is not doubled and reads what follows as further
// keywords. So only values that need it are braced (a ';', a '{' in front, blanks at the ends),
// and such a value holding a '}' is refused: the two would split the string differently, and
// a value such as "a}DRIVER=/some/library.so;" would make the manager load that library. A value
// without braces runs to the next ';' for both, '}' or not. The driver also stops reading at a
// NUL, so a value holding one is refused: it would lose its own rest and every keyword after it
// (the pinned protocol version among them).
std::string OdbcValue(std::string_view value) {
  if (value.find('\0') != std::string_view::npos)
    throw db::DbError("01S00", 0, "A connection value holding a NUL character cannot be passed to the driver");
  bool needs = value.find(';') != std::string_view::npos || (!value.empty() && value.front() == '{') ||
               (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())));
  if (!needs) return std::string(value);
  if (value.find('}') != std::string_view::npos)
    throw db::DbError("01S00", 0, "A connection value that needs braces cannot hold \"}\" for the driver");
  return "{" + std::string(value) + "}";
}

// A value in double or single quotes, the quote doubled inside, then blanks up to ';' or the
// end. Advances `i` and returns true only when the value reads so.
bool ReadQuoted(std::string_view text, size_t& i, std::string& value) {
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return false;
  const char q = text[i];
  std::string out;
  size_t j = i + 1;
  for (;;) {
    if (j >= text.size()) return false;  // never closed
    if (text[j] == q) {
      if (j + 1 < text.size() && text[j + 1] == q) {
        out += q;
        j += 2;
        continue;
      }
      ++j;
      break;
    }
    out += text[j++];
  }
  while (j < text.size() && IsBlank(text[j])) ++j;
  if (j < text.size() && text[j] != ';') return false;  // more text after the closing quote
  value = std::move(out);
  i = j;
  return true;
}

}  // namespace

namespace db {

std::map<std::string, std::string> ParseConnectionString(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    // The keyword runs to the first '='. (The general syntax lets "==" stand for an '=' inside a
    // keyword; no keyword in use holds one, and reading it so would break a value that starts
    // with '='.)
    std::string keyword;
    bool sawEquals = false;
    while (i < text.size() && text[i] != ';') {
      if (text[i] == '=') {
        ++i;
        sawEquals = true;
        break;
      }
      keyword += text[i++];
    }
    std::string key = Lower(TrimBlanks(keyword));
    if (!sawEquals) {
      if (!key.empty()) Malformed("keyword without a value");
      ++i;  // an empty part between two ';'
      continue;
    }
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::string value;
    if (!ReadQuoted(text, i, value)) {
      // Not a quoted value after all (a value that merely starts with a quote): as written.
      size_t end = text.find(';', i);
      if (end == std::string_view::npos) end = text.size();
      value = std::string(TrimBlanks(text.substr(i, end - i)));
      i = end;
    }
    ++i;  // the ';'
    if (key.empty()) Malformed("empty keyword");
    out[key] = value;  // the last of a repeated keyword wins
  }
  return out;
}

DataSourceParts SplitDataSource(std::string_view dataSource) {
  std::string_view s = TrimBlanks(dataSource);
  if (s.size() >= 4 && Lower(s.substr(0, 4)) == "tcp:") s = TrimBlanks(s.substr(4));
  DataSourceParts parts;
  size_t comma = s.find(',');
  if (comma != std::string_view::npos) {
    parts.port = std::string(TrimBlanks(s.substr(comma + 1)));
    s = TrimBlanks(s.substr(0, comma));
  }
  size_t slash = s.find('\\');
  std::string_view host = s.substr(0, slash);
  if (slash != std::string_view::npos) parts.instance = std::string(s.substr(slash + 1));
  // "." and "(local)" name this machine for SQL Server's clients; the driver knows neither.
  if (host == "." || Lower(host) == "(local)") host = "127.0.0.1";
  parts.host = std::string(host);
  return parts;
}

}  // namespace db

std::string BuildConnectionString(std::string_view server, std::string_view database, std::string_view login,
                                  std::string_view password) {
  return "Provider=SQLOLEDB;Data Source=" + QuoteIfNeeded(server) +
         ";Network Library=DBMSSOCN;Initial Catalog=" + QuoteIfNeeded(database) + ";User ID=" + QuoteIfNeeded(login) +
         ";Password=" + QuoteIfNeeded(password);
}

std::string TranslateToOdbc(std::string_view adoConnectionString) {
  return TranslateToOdbc(adoConnectionString, MachineOdbcDriver());
}

std::string TranslateToOdbc(std::string_view adoConnectionString, const OdbcDriver& driver) {
  auto keys = db::ParseConnectionString(adoConnectionString);
  auto pick = [&keys](std::initializer_list<const char*> names) -> std::string {
    std::string found;
    for (const char* n : names)
      if (auto it = keys.find(n); it != keys.end()) found = it->second;
    return found;
  };
  db::DataSourceParts ds = db::SplitDataSource(pick({"server", "address", "addr", "network address", "data source"}));
  if (ds.host.empty()) Malformed("no server");
  // Without a port, SQL Server's TCP clients use 1433; say so, so no driver default decides. A
  // named instance without a port is found through the server's browser service.
  const bool byInstance = !ds.instance.empty() && ds.port.empty();
  const std::string port = ds.port.empty() ? "1433" : ds.port;

  std::string out = "DRIVER={" + driver.name + "};SERVER=";
  switch (driver.family) {
    case OdbcDriverFamily::kFreeTds:
      out += byInstance ? OdbcValue(ds.host + "\\" + ds.instance) : OdbcValue(ds.host) + ";PORT=" + OdbcValue(port);
      break;
    case OdbcDriverFamily::kMicrosoftOdbc:
      out += OdbcValue("tcp:" + (byInstance ? ds.host + "\\" + ds.instance : ds.host + "," + port));
      break;
    case OdbcDriverFamily::kSqlServer:
      out += OdbcValue(byInstance ? ds.host + "\\" + ds.instance : ds.host + "," + port);
      break;
  }
  out += ";DATABASE=" + OdbcValue(pick({"database", "initial catalog"}));
  out += ";UID=" + OdbcValue(pick({"uid", "user id"}));
  out += ";PWD=" + OdbcValue(pick({"pwd", "password"}));
  switch (driver.family) {
    case OdbcDriverFamily::kFreeTds:
      // A pinned protocol version: the driver's automatic probe has hung against real servers.
      // Text columns arrive in UTF-8 whatever their collation's code page.
      out += ";TDS_Version=7.4;ClientCharset=UTF-8";
      break;
    case OdbcDriverFamily::kMicrosoftOdbc:
      // The suite's servers speak plain TDS on the office network, as the connection file's
      // provider always did; version 18 of the driver would refuse them without a certificate
      // the workstation trusts.
      out += ";Encrypt=no";
      break;
    case OdbcDriverFamily::kSqlServer:
      // TCP/IP, as the connection file's "Network Library=DBMSSOCN" asks.
      out += ";Network=DBMSSOCN";
      break;
  }
  return out;
}

std::string SqlQuote(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  std::string out = " '";
  out.reserve(value.size() + 4);
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';  // doubled, so the value can never end the literal
  }
  out += "' ";
  return out;
}

}  // namespace tq
