// The connection and the recordset over ODBC. Every text crosses the driver as UTF-16.
#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "database/Database.h"
#include "database/WideText.h"

namespace tq::db {

namespace {

// SQL_SUCCESS_WITH_INFO passes as success at every check, so a driver warning never throws.
bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The first diagnostic's SQLSTATE and native code, and every diagnostic's text.
DbError Diagnose(SQLSMALLINT handleType, SQLHANDLE handle, const char* what) {
  // These defaults stand when the handle is null or has no diagnostic record, so the error still
  // has a state and, from `what`, a text.
  std::string state = "HY000";
  long native = 0;
  std::string message;
  if (handle != SQL_NULL_HANDLE) {
    // At most 20 records are read; the loop also stops at the first call that does not succeed,
    // which is how the end of the records (SQL_NO_DATA) shows.
    for (SQLSMALLINT rec = 1; rec <= 20; ++rec) {
      // Five characters of SQLSTATE and the NUL the call writes after them.
      SQLWCHAR st[6] = {};
      SQLINTEGER nat = 0;
      SQLWCHAR text[1024];
      SQLSMALLINT len = 0;
      SQLRETURN rc = SQLGetDiagRecW(handleType, handle, rec, st, &nat, text, 1024, &len);
      if (!Ok(rc)) break;
      if (rec == 1) {
        state = FromWide(st, 5);
        native = nat;
      }
      if (!message.empty()) message += '\n';
      // len is the text's full length even when the buffer cut it, so it is capped at the 1023
      // characters that fit before the NUL.
      message += FromWide(text, std::min<size_t>(len, 1023));
    }
  }
  if (message.empty()) message = std::string(what) + " failed";
  return DbError(state, native, message);
}

// The diagnostics are read from the handle the failed call used, so the DbError carries that
// handle's records.
void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what) {
  if (!Ok(rc)) throw Diagnose(handleType, handle, what);
}

// One ODBC environment for the process, made on first use and kept: it owns nothing but the
// driver manager's state, and making one per connection costs a driver manager start-up.
SQLHENV Environment() {
  // A function-local static is set up once; if the lambda throws, the set-up counts as not done
  // and the next call tries again. The ODBC version is set before any connection is allocated from
  // the environment.
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) throw DbError("HY001", 0, "No ODBC environment");
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

// Equal length first, then each byte folded on its own through std::tolower.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Declared ahead so Connection::Impl can keep pointers to it; Recordset::Impl derives from it
// further down.
struct RecordsetImpl;

// dbc is non-null exactly while open is true: Open sets both only after a successful connect, and
// Close clears both.
struct Connection::Impl {
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool open = false;
  // The statements of recordsets still alive: closing the connection frees them first, so a
  // recordset that outlives its connection's open state never touches a freed handle.
  std::set<RecordsetImpl*> recordsets;
};

// One query's statement and current row; the connection pointer and this object's entry in that
// connection's set are made together in Recordset::Open and dropped together in Release.
struct RecordsetImpl {
  Connection::Impl* connection = nullptr;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // Column names in result order; row uses the same indices, each one less than the ODBC column
  // number.
  std::vector<std::string> columns;
  std::vector<std::optional<std::string>> row;
  // Both true when there is no row; after an Open that finds rows both are false, and MoveNext
  // sets eof past the last row.
  bool eof = true;
  bool bof = true;

  // Can be called more than once and on a recordset never opened. Leaving the connection's set is
  // what keeps a later Close from reaching a recordset already destroyed.
  void Release() {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
    if (connection) connection->recordsets.erase(this);
    connection = nullptr;
    columns.clear();
    row.clear();
    eof = bof = true;
  }

  // Fetches the next row and reads every column of it, so fields can be asked in any order.
  bool FetchRow() {
    SQLRETURN rc = SQLFetch(stmt);
    // Past the last row the row is emptied, so Fields cannot read a stale value.
    if (rc == SQL_NO_DATA) {
      row.clear();
      return false;
    }
    Check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
    // Every column starts as NULL; an empty value ends up as an empty string, not as nullopt.
    row.assign(columns.size(), std::nullopt);
    for (size_t c = 0; c < columns.size(); ++c) {
      std::basic_string<SQLWCHAR> value;
      bool isNull = false;
      SQLWCHAR buf[512];
      for (;;) {
        SQLLEN indicator = 0;
        // sizeof buf is the length in bytes (1024), as the call takes it, so each call gives at
        // most 511 characters and a NUL.
        rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_WCHAR, buf, sizeof buf, &indicator);
        if (rc == SQL_NO_DATA) break;
        Check(rc, SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (indicator == SQL_NULL_DATA) {
          isNull = true;
          break;
        }
        // A 1500-character value comes in three calls: indicator 3000 bytes gives 511 characters,
        // then 1978 gives 511, then 956 gives 478 with SQL_SUCCESS, 1500 in all.
        size_t room = sizeof buf / sizeof(SQLWCHAR) - 1;
        size_t got = (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(SQLWCHAR) > room)
                         ? room
                         : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
        value.append(buf, got);
        if (rc == SQL_SUCCESS) break;  // SQL_SUCCESS_WITH_INFO (01004): more of the value follows
      }
      if (!isNull) row[c] = FromWide(value);
    }
    return true;
  }
};

Connection::Connection() : impl_(std::make_unique<Impl>()) {}
Connection::~Connection() { Close(); }

int Connection::State() const { return impl_->open ? kStateOpen : kStateClosed; }

void Connection::Close() {
  // Copied because Release erases each recordset from impl_->recordsets while this loop runs;
  // statements are freed before the connection handle they were allocated on.
  auto live = impl_->recordsets;
  for (RecordsetImpl* r : live) r->Release();
  if (impl_->dbc != SQL_NULL_HDBC) {
    if (impl_->open) SQLDisconnect(impl_->dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, impl_->dbc);
  }
  impl_->dbc = SQL_NULL_HDBC;
  impl_->open = false;
}

void Connection::Open() {
  // An open connection has to be closed first; this throw changes nothing.
  if (impl_->open) throw DbError("08002", 0, "The connection is already open");
  // Translated before any handle exists, so a string that does not read throws without allocating
  // anything.
  std::string odbc = TranslateToOdbc(ConnectionString);
  SQLHDBC dbc = SQL_NULL_HDBC;
  Check(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &dbc), SQL_HANDLE_ENV, Environment(), "SQLAllocHandle");
  // Without a login timeout a server that accepts and never answers would hold us for ever.
  SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(ConnectionTimeout, 0))), 0);
  auto wide = ToWide(odbc);
  SQLSMALLINT outLen = 0;
  // With SQL_DRIVER_NOPROMPT a missing keyword fails the connect instead of bringing up the
  // driver's dialog; the completed string is not asked for.
  SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, wide.data(), static_cast<SQLSMALLINT>(wide.size()), nullptr, 0,
                                   &outLen, SQL_DRIVER_NOPROMPT);
  if (!Ok(rc)) {
    // The diagnostics are read before the handle is freed, since freeing it discards them.
    DbError error = Diagnose(SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    throw error;
  }
  impl_->dbc = dbc;
  impl_->open = true;
}

void Connection::Execute(std::string_view sql) {
  if (!impl_->open) throw DbError("08003", 0, "The connection is not open");
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, impl_->dbc, &stmt), SQL_HANDLE_DBC, impl_->dbc, "SQLAllocHandle");
  // Frees the statement on every way out of Execute, the throws of Check included.
  struct Free {
    SQLHSTMT h;
    ~Free() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
  } guard{stmt};
  auto wide = ToWide(sql);
  SQLRETURN rc = SQLExecDirectW(stmt, wide.data(), static_cast<SQLINTEGER>(wide.size()));
  // An UPDATE that touches no row answers SQL_NO_DATA; that is no error.
  if (rc != SQL_NO_DATA) Check(rc, SQL_HANDLE_STMT, stmt, "SQLExecDirect");
  // Whatever the statement returns is dropped, but an error in a later part of the batch
  // still counts.
  for (;;) {
    rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, stmt, "SQLMoreResults");
  }
}

struct Recordset::Impl : RecordsetImpl {};

Recordset::Recordset() : impl_(std::make_unique<Impl>()) {}
Recordset::~Recordset() { impl_->Release(); }

void Recordset::Open(std::string_view sql, Connection& connection, int cursorType, int lockType, int /*options*/) {
  // Releasing first drops any earlier query, so one Recordset can be opened again and again.
  impl_->Release();
  Connection::Impl& conn = connection.impl();
  if (!conn.open) throw DbError("08003", 0, "The connection is not open");
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc, &stmt), SQL_HANDLE_DBC, conn.dbc, "SQLAllocHandle");
  impl_->stmt = stmt;
  impl_->connection = &conn;
  // Registered before anything below can throw, so both the catch's Release and a Close of the
  // connection find and free the statement.
  conn.recordsets.insert(impl_.get());
  try {
    SQLULEN cursor = SQL_CURSOR_FORWARD_ONLY;
    // 1, 2 and 3 pick keyset, dynamic and static cursors; any other number, 0 included, a
    // forward-only one.
    switch (cursorType) {
      case 1:
        cursor = SQL_CURSOR_KEYSET_DRIVEN;
        break;
      case 2:
        cursor = SQL_CURSOR_DYNAMIC;
        break;
      case 3:
        cursor = SQL_CURSOR_STATIC;
        break;
      default:
        break;
    }
    SQLULEN concurrency = SQL_CONCUR_READ_ONLY;
    // 2, 3 and 4 pick lock, row-version and value concurrency; 1 (kLockReadOnly) and any other
    // number stay read-only.
    switch (lockType) {
      case 2:
        concurrency = SQL_CONCUR_LOCK;
        break;
      case 3:
        concurrency = SQL_CONCUR_ROWVER;
        break;
      case 4:
        concurrency = SQL_CONCUR_VALUES;
        break;
      default:
        break;
    }
    Check(SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0), SQL_HANDLE_STMT, stmt,
          "SQLSetStmtAttr");
    Check(SQLSetStmtAttrW(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(concurrency), 0), SQL_HANDLE_STMT,
          stmt, "SQLSetStmtAttr");
    auto wide = ToWide(sql);
    SQLRETURN rc = SQLExecDirectW(stmt, wide.data(), static_cast<SQLINTEGER>(wide.size()));
    // SQL_NO_DATA, a statement touching no row, leaves count at 0: no columns, no fetch, and Eof
    // and Bof both true.
    if (rc != SQL_NO_DATA) Check(rc, SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLSMALLINT count = 0;
    if (rc != SQL_NO_DATA) Check(SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
    for (SQLSMALLINT c = 1; c <= count; ++c) {
      SQLWCHAR name[256];
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      Check(SQLDescribeColW(stmt, c, name, 256, &nameLen, &type, &size, &digits, &nullable), SQL_HANDLE_STMT, stmt,
            "SQLDescribeCol");
      // The name length is capped at the 255 characters the 256-unit buffer holds before its NUL.
      impl_->columns.push_back(FromWide(name, std::min<SQLSMALLINT>(nameLen, 255)));
    }
    bool any = count > 0 && impl_->FetchRow();
    impl_->eof = impl_->bof = !any;
  } catch (...) {
    impl_->Release();
    throw;
  }
}

bool Recordset::Eof() const { return impl_->eof; }
bool Recordset::Bof() const { return impl_->bof; }

void Recordset::MoveNext() {
  // Moving on from Eof throws, with the same DbError Fields gives when there is no current row.
  if (impl_->eof || impl_->stmt == SQL_NULL_HSTMT) throw DbError("HY109", 3021, "No current record");
  impl_->bof = false;
  if (!impl_->FetchRow()) impl_->eof = true;
}

std::optional<std::string> Recordset::Fields(std::string_view name) const {
  // The first column whose name matches wins; an unknown name throws 42S22 even with no current
  // row, since the lookup comes before the row check.
  for (size_t c = 0; c < impl_->columns.size(); ++c) {
    if (!EqualsNoCase(impl_->columns[c], name)) continue;
    if (impl_->eof || impl_->bof || c >= impl_->row.size()) throw DbError("HY109", 3021, "No current record");
    return impl_->row[c];
  }
  throw DbError("42S22", 3265, "Item cannot be found in the collection: " + std::string(name));
}

bool DriverListed(std::string_view name) {
  // The driver manager's list is what a DRIVER={...} keyword is looked up in: a driver missing
  // there fails every connection, whatever the server. Asked in UTF-16 like every other call.
  SQLHENV env = Environment();
  SQLWCHAR description[256];
  SQLWCHAR attributes[1024];
  SQLSMALLINT descriptionLength = 0;
  SQLSMALLINT attributesLength = 0;
  // The first call starts the driver list; every later call asks for the next entry.
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    const SQLRETURN rc =
        SQLDriversW(env, direction, description, 256, &descriptionLength, attributes, 1024, &attributesLength);
    // SQL_NO_DATA after the last driver ends the search here as false, as does any failure of the
    // call.
    if (!Ok(rc)) return false;
    direction = SQL_FETCH_NEXT;
    // A negative length counts as 0, and a longer one is cut to the 255 characters the buffer
    // holds.
    const size_t length = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(descriptionLength, 0)), 255);
    if (EqualsNoCase(FromWide(description, length), name)) return true;
  }
}

}  // namespace tq::db
