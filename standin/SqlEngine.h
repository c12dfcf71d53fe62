#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The SQL side of the stand-in: runs the T-SQL the clients send on SQLite, after turning the few
// T-SQL bits they use into SQLite's dialect, and describes the results in the server's types.
namespace tq::standin {

struct Value {
  enum Kind { Null, Int, Real, Text, Blob } kind = Null;
  int64_t i = 0;
  double d = 0;
  std::string s;  // Text: UTF-8; Blob: bytes

  static Value MakeNull() { return {}; }
  static Value MakeInt(int64_t v) {
    Value x;
    x.kind = Int, x.i = v;
    return x;
  }
  static Value MakeReal(double v) {
    Value x;
    x.kind = Real, x.d = v;
    return x;
  }
  static Value MakeText(std::string v) {
    Value x;
    x.kind = Text, x.s = std::move(v);
    return x;
  }
  static Value MakeBlob(std::string v) {
    Value x;
    x.kind = Blob, x.s = std::move(v);
    return x;
  }
};

enum class WireType { Int4, Int8, Float8, VarChar, NVarChar, DateTime, VarBinary };

struct Column {
  std::string name;
  WireType type = WireType::NVarChar;
  int maxBytes = 0;  // VarChar/NVarChar/VarBinary: the declared maximum in bytes on the wire
};

struct ResultSet {
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
};

// One statement's outcome: a result set, or a count of changed rows, or nothing to report.
struct StatementResult {
  bool hasResultSet = false;
  ResultSet resultSet;
  bool hasCount = false;
  int64_t count = 0;
  uint16_t command = 0;  // the DONE token's current-command code
};

struct SqlError {
  int number = 0;
  int severity = 16;
  int state = 1;
  std::string message;
};

struct BatchOutcome {
  std::vector<StatementResult> results;
  std::optional<SqlError> error;  // the batch stopped here
};

using Params = std::vector<std::pair<std::string, Value>>;  // name ("@P1") and value

// One SQLite connection with the stand-in's functions and collation; one per client session.
class SqlEngine {
 public:
  explicit SqlEngine(const std::string& dbFile);
  ~SqlEngine();
  SqlEngine(const SqlEngine&) = delete;
  SqlEngine& operator=(const SqlEngine&) = delete;

  // Runs every statement of a T-SQL batch in turn; stops at the first error.
  BatchOutcome Execute(const std::string& tsql, const Params& params = {});
  // The columns a statement would return, without running it (for a prepare).
  std::optional<std::vector<Column>> Describe(const std::string& tsql, SqlError* error);

  sqlite3* Handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  int64_t lastCount_ = 0;
};

// T-SQL -> SQLite: N'..' loses its N, @@NAME becomes tq_global('NAME'), SELECT TOP n becomes a
// LIMIT. Exposed for the tests.
std::string TranslateTsql(const std::string& tsql);

// Days since 1900-01-01 and 1/300 s ticks <-> "YYYY-MM-DD HH:MM:SS.mmm".
bool ParseDateTime(const std::string& text, int32_t& days, uint32_t& ticks);
std::string FormatDateTime(int32_t days, uint32_t ticks);
std::string NowText();

// Opens a SQLite connection with the collation and functions the schema and the clients use.
sqlite3* OpenDatabase(const std::string& dbFile);

}  // namespace tq::standin
