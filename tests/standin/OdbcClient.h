/*
 * Wraps ODBC environment, connection and statement handles in non-copyable owners that free them
 * on destruction, and turns each checked failure into an OdbcError carrying every diagnostic
 * record the driver left. A Connection is opened with a connection string, and Statements are then
 * allocated from its handle, so a Statement should not outlive its Connection. Results come back
 * as rows of optional strings, either all remaining rows through FetchAll or one cursor step at a
 * time through Scroll followed by CurrentRow.
 */
#pragma once
// A thin client over the raw ODBC API with the FreeTDS driver, for testing the stand-in with the
// same driver the product uses (and nothing of the product's own database code).
#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace odbctest {

struct Diag {
  std::string state;
  long native = 0;
  std::string message;
};

inline std::vector<Diag> Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::vector<Diag> out;
  // Records are numbered from 1; the loop stops at the first index SQLGetDiagRec does not succeed
  // for, so a handle with no diagnostics yields an empty vector.
  for (SQLSMALLINT i = 1;; ++i) {
    // A SQLSTATE is five characters, plus the terminator.
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[1024] = {0};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
    out.push_back(Diag{reinterpret_cast<char*>(state), long(native), reinterpret_cast<char*>(msg)});
  }
  return out;
}

struct OdbcError : std::runtime_error {
  std::vector<Diag> diags;
  explicit OdbcError(std::vector<Diag> d)
      : std::runtime_error(d.empty() ? "ODBC call failed" : d[0].state + " " + d[0].message), diags(std::move(d)) {}
  long Native() const { return diags.empty() ? 0 : diags[0].native; }
  std::string State() const { return diags.empty() ? "" : diags[0].state; }
};

inline std::string ConnectionString(int port, const std::string& database, const std::string& uid,
                                    const std::string& pwd, const std::string& tdsVersion = "7.4") {
  // The password is wrapped in braces so that a ';' inside it does not end the PWD value.
  return "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=" + std::to_string(port) + ";DATABASE=" + database + ";UID=" + uid +
         ";PWD={" + pwd + "};TDS_Version=" + tdsVersion + ";ClientCharset=UTF-8";
}

using Row = std::vector<std::optional<std::string>>;

class Connection {
 public:
  Connection() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // The ODBC version must be set on the environment before a connection handle can be allocated
    // from it.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  }
  ~Connection() {
    // Disconnects only after a successful Open, then frees the connection handle before the
    // environment it came from.
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Throws OdbcError with the driver's diagnostics when the connection fails.
  void Open(const std::string& connectionString, int loginTimeoutSeconds = 5) {
    // The login timeout has to be set before SQLDriverConnect to apply; the out buffer only
    // receives the completed connection string.
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLLEN(loginTimeoutSeconds)), 0);
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)connectionString.c_str(), SQL_NTS, out, sizeof out,
                                    &outLen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) throw OdbcError(Diagnostics(SQL_HANDLE_DBC, dbc_));
    connected_ = true;
  }

  SQLHDBC Handle() const { return dbc_; }

 private:
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
  bool connected_ = false;
};

class Statement {
 public:
  explicit Statement(Connection& c) { SQLAllocHandle(SQL_HANDLE_STMT, c.Handle(), &h_); }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  SQLHSTMT Handle() const { return h_; }

  // A keyset-driven, read-only cursor: what the product's recordsets open.
  void UseKeysetCursor() {
    Check(SQLSetStmtAttr(h_, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0));
    Check(SQLSetStmtAttr(h_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0));
  }

  void Check(SQLRETURN rc) {
    if (!SQL_SUCCEEDED(rc)) throw OdbcError(Diagnostics(SQL_HANDLE_STMT, h_));
  }

  void ExecDirect(const std::string& sql) { Check(SQLExecDirect(h_, (SQLCHAR*)sql.c_str(), SQL_NTS)); }

  SQLLEN RowCount() {
    SQLLEN n = -2;
    Check(SQLRowCount(h_, &n));
    return n;
  }

  SQLSMALLINT ColumnCount() {
    SQLSMALLINT n = 0;
    Check(SQLNumResultCols(h_, &n));
    return n;
  }

  // The SQL type the driver reports for a column (1-based).
  SQLSMALLINT ColumnType(SQLUSMALLINT col) {
    SQLCHAR name[256];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    Check(SQLDescribeCol(h_, col, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
    return type;
  }

  // The current row's columns as UTF-8 text; nullopt for NULL.
  Row CurrentRow() {
    Row row;
    SQLSMALLINT n = ColumnCount();
    for (SQLUSMALLINT c = 1; c <= n; ++c) {
      std::string value;
      char buf[512];
      SQLLEN ind = 0;
      bool isNull = false;
      for (;;) {
        // Reads each column as character data in chunks; SQL_SUCCESS_WITH_INFO means the value was
        // truncated and more remains.
        SQLRETURN rc = SQLGetData(h_, c, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        Check(rc);
        if (ind == SQL_NULL_DATA) {
          isNull = true;
          break;
        }
        // Each chunk holds at most 511 bytes plus a terminator. A 1200-byte value gives ind 1200
        // (keep 511), then ind 689 (keep 511), then ind 178 with SQL_SUCCESS (keep 178), for 1200
        // in all.
        size_t got = (ind == SQL_NO_TOTAL || ind >= SQLLEN(sizeof buf)) ? sizeof buf - 1 : size_t(ind);
        value.append(buf, got);
        if (rc == SQL_SUCCESS) break;
      }
      // An empty string stays distinct from NULL, which becomes nullopt.
      row.push_back(isNull ? std::nullopt : std::optional<std::string>(value));
    }
    return row;
  }

  // Fetches every remaining row with SQLFetch.
  std::vector<Row> FetchAll() {
    std::vector<Row> rows;
    for (;;) {
      SQLRETURN rc = SQLFetch(h_);
      if (rc == SQL_NO_DATA) break;
      Check(rc);
      rows.push_back(CurrentRow());
    }
    return rows;
  }

  // One scroll step; false at either end.
  bool Scroll(SQLSMALLINT orientation, SQLLEN offset = 0) {
    // With SQL_FETCH_ABSOLUTE or SQL_FETCH_RELATIVE, offset picks the row; other orientations
    // ignore it.
    SQLRETURN rc = SQLFetchScroll(h_, orientation, offset);
    if (rc == SQL_NO_DATA) return false;
    Check(rc);
    return true;
  }

  // Closes the cursor and drops pending results so the same handle can run another statement.
  void Close() { SQLFreeStmt(h_, SQL_CLOSE); }

 private:
  SQLHSTMT h_ = SQL_NULL_HANDLE;
};

}  // namespace odbctest
