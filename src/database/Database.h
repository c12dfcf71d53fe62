#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tq {

struct OdbcDriver;
class MessageBoxService;
struct RunState;
}  // namespace tq

namespace tq::db {

// A database error: SQLSTATE, the server's or driver's native code, and the driver's text.
class DbError : public std::runtime_error {
 public:
  DbError(std::string sqlState, long nativeCode, const std::string& message)
      : std::runtime_error(message), sqlState_(std::move(sqlState)), nativeCode_(nativeCode) {}
  const std::string& SqlState() const { return sqlState_; }
  long NativeCode() const { return nativeCode_; }

 private:
  std::string sqlState_;
  long nativeCode_;
};

inline constexpr int kStateClosed = 0;
inline constexpr int kStateOpen = 1;
inline constexpr int kCursorKeyset = 1;
inline constexpr int kLockReadOnly = 1;
inline constexpr int kOptionsUnspecified = -1;

// The connection to the suite's SQL Server, over ODBC. ConnectionString takes the ADO form
// ("Provider=SQLOLEDB;Data Source=...;..."), which Open translates to the driver's keywords.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::string ConnectionString;
  int ConnectionTimeout = 15;  // seconds; the login timeout

  int State() const;  // kStateOpen or kStateClosed
  void Close();
  // Opens with ConnectionString; throws DbError.
  void Open();
  // Runs a statement and drops whatever it returns; throws DbError.
  void Execute(std::string_view sql);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The rows of one query, over a keyset cursor with read-only locking.
class Recordset {
 public:
  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // Runs the query; positioned on the first row. Throws DbError.
  void Open(std::string_view sql, Connection& connection, int cursorType = kCursorKeyset, int lockType = kLockReadOnly,
            int options = kOptionsUnspecified);
  // No current row (named so because EOF is a macro of the C library).
  bool Eof() const;
  bool Bof() const;
  void MoveNext();
  // The current row's value of a column, found case-insensitively; nullopt for NULL. Text,
  // numbers and dates come back as text (UTF-8). Throws DbError for an unknown column or when
  // there is no current row.
  std::optional<std::string> Fields(std::string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the ODBC driver manager lists a driver by this name (compared without regard to case).
bool DriverListed(std::string_view name);

}  // namespace tq::db

namespace tq {

// "Provider=SQLOLEDB;Data Source=<server>;Network Library=DBMSSOCN;Initial Catalog=<db>;
// User ID=<login>;Password=<password>" from the connection file's fields. A value holding ';'
// or '"', starting with an apostrophe, or with blanks at an end, is quoted by the
// connection-string rules so that it reads back exactly as it was given.
std::string BuildConnectionString(std::string_view server, std::string_view database, std::string_view login,
                                  std::string_view password);

// The ADO-style connection string translated to the ODBC driver's connection string. Throws
// DbError for a string that does not read, one without a server, and a value the driver's string
// cannot carry whole (a NUL, or a '}' in a value that needs braces).
// Written for the machine's driver (OdbcDriver.h), or for the driver given.
std::string TranslateToOdbc(std::string_view adoConnectionString);
std::string TranslateToOdbc(std::string_view adoConnectionString, const OdbcDriver& driver);

// (Re)opens run.DbConnection from the connection file. On any failure shows the one database
// message through `messages` and returns false.
bool OpenDatabase(RunState& run, MessageBoxService& messages);

// " '" + trimmed value + "' ", with every apostrophe inside doubled.
std::string SqlQuote(std::string_view value);

// The message OpenDatabase shows.
inline constexpr std::string_view kDatabaseUnreachableMessage =
    "데이터베이스에 접근이 불가능합니다.\n인터넷연결망 혹은 내부 네트워크를 확인하시고 다시 시도해 보십시요.";

}  // namespace tq
