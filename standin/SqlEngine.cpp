/*
 * Runs the T-SQL that clients send on a SQLite connection. TranslateTsql first rewrites the few
 * T-SQL forms the clients use into SQLite's dialect; Execute then walks the batch statement by
 * statement, handling SET, USE and the transaction guard itself and preparing every other
 * statement. ColumnFor gives each result column a server wire type and byte width, judged from its
 * declared type and from the values actually returned, and MapError turns SQLite's messages into
 * the server's error numbers. The registered collation, GETDATE, LEN and tq_global supply the
 * server behaviour that the schema and the translated SQL rely on.
 */
#include "SqlEngine.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "Wire.h"

namespace tq::standin {

namespace {

// Goes through uint8_t so that bytes of 0x80 and above never reach toupper as negative values;
// multi-byte UTF-8 passes through unchanged.
std::string Upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// Decides whether the character before a position continues a word, so TranslateTsql rewrites
// N'..', @@ and keywords only at a word start. '@', '#', '$' and every byte of 0x80 or above count
// as word characters, so in "x@@y" nothing is rewritten.
bool IsIdent(char c) {
  return std::isalnum(uint8_t(c)) || c == '_' || c == '@' || c == '#' || c == '$' || uint8_t(c) >= 0x80;
}

// The suite's server compares text without regard to ASCII letter case or trailing blanks.
int KoreanCiCompare(void*, int la, const void* a, int lb, const void* b) {
  // Worked example: "ab  " against "AB" trims to lengths 2 and 2, compares 'a'='a' and 'b'='b',
  // and returns 0. Bytes of 0x80 and above are compared as they are.
  auto pa = static_cast<const uint8_t*>(a);
  auto pb = static_cast<const uint8_t*>(b);
  while (la > 0 && pa[la - 1] == ' ') --la;
  while (lb > 0 && pb[lb - 1] == ' ') --lb;
  // When one text is a prefix of the other after trimming, the shorter one sorts first: "ab" <
  // "abc".
  int n = std::min(la, lb);
  for (int i = 0; i < n; ++i) {
    int ca = std::tolower(pa[i]), cb = std::tolower(pb[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// GETDATE is registered without SQLITE_DETERMINISTIC because it gives a new time on every call;
// the text has the 23-character form that ColumnFor recognises as a datetime.
void GetDateFn(sqlite3_context* ctx, int, sqlite3_value**) {
  std::string now = NowText();
  sqlite3_result_text(ctx, now.c_str(), int(now.size()), SQLITE_TRANSIENT);
}

// Mirrors the server's LEN: NULL stays NULL, trailing blanks are not counted, and the length is in
// UTF-16 units from Utf16Units, so "ab  " gives 2.
void LenFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  auto t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string s = t ? t : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  sqlite3_result_int64(ctx, int64_t(Utf16Units(s)));
}

// Carries the address of SqlEngine::lastCount_ into tq_global. A connection from OpenDatabase
// alone has no state, and there @@ROWCOUNT reads 0.
struct GlobalState {
  int64_t* lastCount;
};

// TranslateTsql turns @@NAME into tq_global('NAME'), so every @@ variable comes here; the name is
// matched in upper case and unknown names give NULL.
void GlobalFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string name = Upper(t ? t : "");
  auto* state = static_cast<GlobalState*>(sqlite3_user_data(ctx));
  sqlite3* db = sqlite3_context_db_handle(ctx);
  auto text = [&](const char* s) { sqlite3_result_text(ctx, s, -1, SQLITE_TRANSIENT); };
  // Most answers are fixed. TRANCOUNT is 1 whenever SQLite is outside autocommit, so nested
  // transactions still report 1. IDENTITY is the connection's last inserted rowid.
  if (name == "VERSION")
    text("TQ stand-in SQL server 16.0 (TDS 7.1-7.4 over SQLite)");
  else if (name == "SERVERNAME")
    text("STANDIN");
  else if (name == "LANGUAGE")
    text("us_english");
  else if (name == "SPID")
    sqlite3_result_int(ctx, 51);
  else if (name == "TRANCOUNT")
    sqlite3_result_int(ctx, sqlite3_get_autocommit(db) ? 0 : 1);
  else if (name == "ROWCOUNT")
    sqlite3_result_int64(ctx, state && state->lastCount ? *state->lastCount : 0);
  else if (name == "IDENTITY")
    sqlite3_result_int64(ctx, sqlite3_last_insert_rowid(db));
  else if (name == "MAX_PRECISION")
    sqlite3_result_int(ctx, 38);
  else if (name == "TEXTSIZE")
    sqlite3_result_int(ctx, 2147483647);
  else if (name == "OPTIONS" || name == "ERROR")
    sqlite3_result_int(ctx, 0);
  else
    sqlite3_result_null(ctx);
}

// Installed on every connection. SqlEngine later registers tq_global again with its own state, and
// that registration replaces this one.
void RegisterAll(sqlite3* db, GlobalState* state) {
  sqlite3_create_collation(db, "KOREAN_WANSUNG_CI_AS", SQLITE_UTF8, nullptr, KoreanCiCompare);
  sqlite3_create_function(db, "GETDATE", 0, SQLITE_UTF8, nullptr, GetDateFn, nullptr, nullptr);
  sqlite3_create_function(db, "LEN", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, LenFn, nullptr, nullptr);
  sqlite3_create_function(db, "tq_global", 1, SQLITE_UTF8, state, GlobalFn, nullptr, nullptr);
}

// Converts a civil date to a day count from 1970-01-01, using eras of 400 years in a year that
// starts in March. Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080;
// 4*146097+135080-719468 gives 0.
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return int64_t(era) * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil: the 719468 shift moves day 0 to a March-based epoch, and m<=2
// moves January and February back into the next civil year.
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int(yoe) + int(era) * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

// Equals -25567, the 70*365+17 days from 1900-01-01 to 1970-01-01; ParseDateTime and
// FormatDateTime measure their days from it.
const int64_t kEpoch1900 = DaysFromCivil(1900, 1, 1);

// The checks run in order, so `near "FROM": syntax error` matches the first branch and gives error
// 102 "Incorrect syntax near 'FROM'.", not the generic end-of-batch text. A message that fits no
// branch keeps SQLite's own text under number 50000.
SqlError MapError(const std::string& msg, int code) {
  SqlError e;
  auto after = [&](const char* prefix) { return msg.substr(std::strlen(prefix)); };
  if (msg.rfind("near \"", 0) == 0) {
    size_t q = msg.find('"', 6);
    e.number = 102, e.severity = 15;
    e.message = "Incorrect syntax near '" + msg.substr(6, q == std::string::npos ? 0 : q - 6) + "'.";
  } else if (msg == "incomplete input" || msg.find("syntax error") != std::string::npos) {
    e.number = 102, e.severity = 15, e.message = "Incorrect syntax near the end of the batch.";
  } else if (msg.rfind("no such table: ", 0) == 0) {
    e.number = 208, e.message = "Invalid object name '" + after("no such table: ") + "'.";
  } else if (msg.rfind("no such column: ", 0) == 0) {
    e.number = 207, e.message = "Invalid column name '" + after("no such column: ") + "'.";
  } else if (msg.rfind("no such function: ", 0) == 0) {
    e.number = 195, e.severity = 15;
    e.message = "'" + after("no such function: ") + "' is not a recognized built-in function name.";
  } else if (msg.rfind("UNIQUE constraint failed", 0) == 0) {
    e.number = 2627, e.severity = 14;
    e.message = "Violation of PRIMARY KEY constraint. Cannot insert duplicate key (" + msg + ").";
  } else if (msg.rfind("NOT NULL constraint failed: ", 0) == 0) {
    e.number = 515;
    e.message = "Cannot insert the value NULL into column '" + after("NOT NULL constraint failed: ") +
                "'; column does not allow nulls.";
  } else if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    e.number = 1222, e.message = "Lock request time out period exceeded.";
  } else {
    e.number = 50000, e.message = msg;
  }
  return e;
}

// Skips blanks and comments from i.
size_t SkipSpace(const std::string& s, size_t i) {
  for (;;) {
    while (i < s.size() && std::isspace(uint8_t(s[i]))) ++i;
    if (s.compare(i, 2, "--") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t e = s.find("*/", i + 2);
      i = e == std::string::npos ? s.size() : e + 2;
    } else {
      return i;
    }
  }
}

// Reads letters, digits, '_' and '@' and returns them in upper case. When i is not on such a
// character the word is empty and *end equals i.
std::string WordAt(const std::string& s, size_t i, size_t* end = nullptr) {
  size_t j = i;
  while (j < s.size() && (std::isalnum(uint8_t(s[j])) || s[j] == '_' || s[j] == '@')) ++j;
  if (end) *end = j;
  return Upper(s.substr(i, j - i));
}

// Skips one quoted token ('..', "..", [..]) starting at i; returns the index after it.
size_t SkipQuoted(const std::string& s, size_t i) {
  // A doubled closing character counts as an escape and not as the end: 'it''s' is skipped as one
  // token. An unclosed quote runs to the end of s.
  char open = s[i];
  char close = open == '[' ? ']' : open;
  ++i;
  while (i < s.size()) {
    if (s[i] == close) {
      if (i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return i;
}

// The end of the statement that starts at i: the next ';' outside quotes and comments.
size_t StatementEnd(const std::string& s, size_t i) {
  // Quoted text and comments are jumped over whole, so a ';' inside 'a;b' or inside a comment does
  // not end the statement. When no ';' follows, the statement runs to the end.
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'' || c == '"' || c == '[') {
      i = SkipQuoted(s, i);
    } else if (s.compare(i, 2, "--") == 0 || s.compare(i, 2, "/*") == 0) {
      size_t j = SkipSpace(s, i);
      // Keeps the loop moving forward even if SkipSpace were to return i unchanged.
      i = j > i ? j : i + 1;
    } else if (c == ';') {
      return i;
    } else {
      ++i;
    }
  }
  return i;
}

// Gives the wire type and width of result column ci. It checks the declared type first, then the
// values in rows, then widens text columns to the longest value. With no rows (Describe) only the
// declared type counts.
Column ColumnFor(const std::string& name, const char* declRaw, const std::vector<std::vector<Value>>& rows, size_t ci) {
  Column col;
  col.name = name;
  std::string decl = Upper(declRaw ? declRaw : "");
  int n = 0;
  bool isMax = false;
  if (auto p = decl.find('('); p != std::string::npos) {
    // "NVARCHAR(50)" gives n=50 and leaves decl as "NVARCHAR". "(MAX)" or a missing or zero size
    // falls back to 8000 bytes.
    if (decl.compare(p + 1, 3, "MAX") == 0)
      isMax = true;
    else
      n = std::atoi(decl.c_str() + p + 1);
    decl = decl.substr(0, p);
  }
  while (!decl.empty() && decl.back() == ' ') decl.pop_back();
  bool known = true;
  // The order of the checks matters: "DATETIME" holds "TIME" and "NCHAR" holds "CHAR"; BIGINT is
  // tested before the general "INT" search, and "BIT" joins the 4-byte integers.
  if (decl.find("CHAR") != std::string::npos || decl.find("TEXT") != std::string::npos ||
      decl.find("CLOB") != std::string::npos) {
    bool wide = !decl.empty() && decl[0] == 'N';
    col.type = wide ? WireType::NVarChar : WireType::VarChar;
    // Widths are in wire bytes: NVARCHAR(50) takes 100 because each UTF-16 unit has two bytes, and
    // VARCHAR(50) takes 50.
    col.maxBytes = isMax || n <= 0 ? 8000 : (wide ? n * 2 : n);
  } else if (decl.find("DATE") != std::string::npos || decl.find("TIME") != std::string::npos) {
    col.type = WireType::DateTime;
  } else if (decl == "BIGINT") {
    col.type = WireType::Int8;
  } else if (decl.find("INT") != std::string::npos || decl == "BIT") {
    col.type = WireType::Int4;
  } else if (decl == "FLOAT" || decl == "REAL" || decl == "DOUBLE" || decl == "NUMERIC" || decl == "DECIMAL" ||
             decl.find("MONEY") != std::string::npos || decl.find("DOUBLE") != std::string::npos) {
    col.type = WireType::Float8;
  } else if (decl.find("BLOB") != std::string::npos || decl.find("BINARY") != std::string::npos || decl == "IMAGE") {
    col.type = WireType::VarBinary, col.maxBytes = 8000;
  } else {
    known = false;
  }
  // A computed column has no declared type, so the first non-NULL value picks the type. A text
  // column becomes DateTime only if every non-NULL value is 23 characters long (the NowText form)
  // and parses as a date.
  if (!known) {
    // An expression: take the type of its values.
    col.type = WireType::NVarChar;
    bool allDates = true, any = false;
    for (auto& r : rows) {
      const Value& v = r[ci];
      if (v.kind == Value::Null) continue;
      if (!any) {
        any = true;
        col.type = v.kind == Value::Int    ? WireType::Int4
                   : v.kind == Value::Real ? WireType::Float8
                   : v.kind == Value::Blob ? WireType::VarBinary
                                           : WireType::NVarChar;
      }
      int32_t dd;
      uint32_t tt;
      if (v.kind != Value::Text || v.s.size() != 23 || !ParseDateTime(v.s, dd, tt)) allDates = false;
    }
    if (any && col.type == WireType::NVarChar && allDates) col.type = WireType::DateTime;
    // A width of 2 is a placeholder; the widening loop below raises it to the longest value
    // actually present.
    if (col.type == WireType::NVarChar || col.type == WireType::VarBinary) col.maxBytes = 2;
  }
  // Values that do not fit the declared type send the column as text instead.
  for (auto& r : rows) {
    const Value& v = r[ci];
    if (v.kind == Value::Null) continue;
    switch (col.type) {
      case WireType::Int4:
        if (v.kind != Value::Int)
          col.type = WireType::NVarChar, col.maxBytes = 2;
        else if (v.i < INT32_MIN || v.i > INT32_MAX)
          col.type = WireType::Int8;
        break;
      case WireType::Int8:
        if (v.kind != Value::Int) col.type = WireType::NVarChar, col.maxBytes = 2;
        break;
      case WireType::Float8:
        if (v.kind != Value::Int && v.kind != Value::Real) col.type = WireType::NVarChar, col.maxBytes = 2;
        break;
      case WireType::DateTime: {
        int32_t dd;
        uint32_t tt;
        if (v.kind != Value::Text || !ParseDateTime(v.s, dd, tt)) col.type = WireType::NVarChar, col.maxBytes = 2;
        break;
      }
      default:
        break;
    }
  }
  // Widen text columns to what they hold, so no value is ever longer than its column says.
  if (col.type == WireType::VarChar || col.type == WireType::NVarChar || col.type == WireType::VarBinary) {
    for (auto& r : rows) {
      const Value& v = r[ci];
      if (v.kind == Value::Null) continue;
      std::string text = v.kind == Value::Int ? std::to_string(v.i) : v.kind == Value::Real ? std::to_string(v.d) : v.s;
      size_t len = col.type == WireType::VarChar    ? Utf8ToCp949(text).size()
                   : col.type == WireType::NVarChar ? Utf8ToUtf16(text).size()
                                                    : text.size();
      col.maxBytes = int(std::max<size_t>(size_t(col.maxBytes), len));
    }
    col.maxBytes = std::clamp(col.maxBytes, 1, 8000);
  }
  return col;
}

// Takes the value by its storage class in the current row and not by the declared type, and reads
// text by its byte count so embedded NULs are kept.
Value ColumnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Value::MakeInt(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
      return Value::MakeReal(sqlite3_column_double(st, i));
    case SQLITE_TEXT:
      return Value::MakeText(
          std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), size_t(sqlite3_column_bytes(st, i))));
    case SQLITE_BLOB: {
      auto p = static_cast<const char*>(sqlite3_column_blob(st, i));
      // A zero-length blob can come back as a null pointer; "" stands in for it so the string is
      // built from a valid address.
      return Value::MakeBlob(std::string(p ? p : "", size_t(sqlite3_column_bytes(st, i))));
    }
    default:
      return Value::MakeNull();
  }
}

// SQLITE_TRANSIENT makes SQLite copy text and blob bytes, so the Value may go away before the
// statement is stepped.
void Bind(sqlite3_stmt* st, int idx, const Value& v) {
  switch (v.kind) {
    case Value::Null:
      sqlite3_bind_null(st, idx);
      break;
    case Value::Int:
      sqlite3_bind_int64(st, idx, v.i);
      break;
    case Value::Real:
      sqlite3_bind_double(st, idx, v.d);
      break;
    case Value::Text:
      sqlite3_bind_text(st, idx, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT);
      break;
    case Value::Blob:
      sqlite3_bind_blob(st, idx, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT);
      break;
  }
}

// Gives the DONE token's current-command code for the statement's first word; Execute reports a
// change count only for the three modifying codes.
uint16_t CommandFor(const std::string& firstWord) {
  if (firstWord == "SELECT" || firstWord == "WITH") return 0xC1;
  if (firstWord == "INSERT" || firstWord == "REPLACE") return 0xC3;
  if (firstWord == "DELETE") return 0xC4;
  if (firstWord == "UPDATE") return 0xC5;
  return 0;
}

}  // namespace

// Local time with milliseconds in the 23-character "YYYY-MM-DD HH:MM:SS.mmm" form, which
// ParseDateTime reads back.
std::string NowText() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
  return buf;
}

// Accepts "YYYY-MM-DD", optionally followed by ' ' or 'T', "HH:MM:SS" and a '.' with digits.
// Fields are range-checked only loosely (day up to 31 in every month).
bool ParseDateTime(const std::string& text, int32_t& days, uint32_t& ticks) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0;
  int consumed = 0;
  // %n together with consumed==10 requires exactly 4-2-2 digit fields, so "2024-1-5" is rejected.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3 || consumed != 10) return false;
  double frac = 0;
  size_t i = 10;
  if (i < text.size()) {
    sep = text[i];
    if (sep != ' ' && sep != 'T') return false;
    int c2 = 0;
    if (std::sscanf(text.c_str() + i + 1, "%2d:%2d:%2d%n", &h, &mi, &s, &c2) != 3 || c2 != 8) return false;
    i += 1 + size_t(c2);
    if (i < text.size()) {
      if (text[i] != '.') return false;
      std::string f = text.substr(i);
      for (size_t k = 1; k < f.size(); ++k)
        if (!std::isdigit(uint8_t(f[k]))) return false;
      // Prefixing "0" turns ".5" into "0.5" for atof; a lone "." gives 0.
      frac = std::atof(("0" + f).c_str());
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  days = int32_t(DaysFromCivil(y, unsigned(mo), unsigned(d)) - kEpoch1900);
  double secs = h * 3600.0 + mi * 60.0 + s + frac;
  // Ticks are 1/300 s: "1900-01-02 00:00:01.5" gives days 1 and ticks 450. "23:59:59.999" rounds
  // to 25920000, which would be the next day, so it is held at the last tick of the day.
  ticks = uint32_t(std::llround(secs * 300.0));
  if (ticks >= 24u * 3600u * 300u) ticks = 24u * 3600u * 300u - 1;
  return true;
}

std::string FormatDateTime(int32_t days, uint32_t ticks) {
  int y;
  unsigned m, d;
  CivilFromDays(int64_t(days) + kEpoch1900, y, m, d);
  // Worked values: tick 1 gives 11/3 = 3 ms, tick 2 gives 21/3 = 7 ms, and tick 450 gives 1500 ms.
  uint64_t ms = (uint64_t(ticks) * 10 + 1) / 3;  // 1/300 s -> ms, as the server rounds
  unsigned h = unsigned(ms / 3600000), mi = unsigned(ms / 60000 % 60), s = unsigned(ms / 1000 % 60);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%03u", y, m, d, h, mi, s, unsigned(ms % 1000));
  return buf;
}

// Copies the input through while rewriting only at word starts outside quotes and comments, so
// literal text and comments are never changed.
std::string TranslateTsql(const std::string& in) {
  std::string out;
  out.reserve(in.size() + 16);
  struct PendingLimit {
    std::string count;
  };
  std::optional<PendingLimit> limit;
  // SQLite wants the limit at the end of the statement, so TOP n is kept pending and written as "
  // LIMIT n" at the next ';' or at the end of the input, after any trailing blanks are removed.
  auto flushLimit = [&]() {
    if (limit) {
      while (!out.empty() && std::isspace(uint8_t(out.back()))) out.pop_back();
      out += " LIMIT " + limit->count;
      limit.reset();
    }
  };
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    bool wordStart = i == 0 || !IsIdent(in[i - 1]);
    if (c == '\'' || c == '"' || c == '[') {
      size_t e = SkipQuoted(in, i);
      out.append(in, i, e - i);
      i = e;
    } else if (in.compare(i, 2, "--") == 0 || in.compare(i, 2, "/*") == 0) {
      size_t e = SkipSpace(in, i);
      out.append(in, i, e - i);
      i = e;
    } else if ((c == 'N' || c == 'n') && wordStart && i + 1 < in.size() && in[i + 1] == '\'') {
      ++i;  // N'..' is a Unicode literal; every SQLite literal is one
    } else if (c == '@' && i + 2 < in.size() && in[i + 1] == '@' && wordStart) {
      size_t j = i + 2;
      while (j < in.size() && (std::isalnum(uint8_t(in[j])) || in[j] == '_')) ++j;
      // "@@ROWCOUNT" becomes "tq_global('ROWCOUNT')". Execute's IF guard looks for this rewritten
      // form.
      out += "tq_global('" + in.substr(i + 2, j - i - 2) + "')";
      i = j;
    } else if (c == ';') {
      flushLimit();
      out += c;
      ++i;
    } else if (wordStart && std::isalpha(uint8_t(c))) {
      size_t e;
      std::string w = WordAt(in, i, &e);
      // The whole word is copied, so letters inside identifiers are never taken for N'..' or @@.
      out.append(in, i, e - i);
      i = e;
      if (w == "SELECT") {
        size_t j = SkipSpace(in, i);
        size_t e2;
        std::string w2 = WordAt(in, j, &e2);
        if (w2 == "DISTINCT" || w2 == "ALL") {
          out.append(in, i, e2 - i);
          i = e2;
          j = SkipSpace(in, i);
          w2 = WordAt(in, j, &e2);
        }
        // Only a literal digit count is rewritten. "SELECT TOP 5 name FROM t;" becomes "SELECT
        // name FROM t LIMIT 5;". "TOP (@n)" has no digits and is copied unchanged.
        if (w2 == "TOP") {
          size_t k = SkipSpace(in, e2);
          bool paren = k < in.size() && in[k] == '(';
          if (paren) k = SkipSpace(in, k + 1);
          size_t n0 = k;
          while (k < in.size() && std::isdigit(uint8_t(in[k]))) ++k;
          if (k > n0) {
            std::string count = in.substr(n0, k - n0);
            if (paren) {
              k = SkipSpace(in, k);
              if (k < in.size() && in[k] == ')') ++k;
            }
            flushLimit();
            limit = PendingLimit{count};
            i = k;
          }
        }
      } else if ((w == "TRAN") && !out.empty()) {
        // The four characters of TRAN were already copied, whatever their case, so they are
        // removed before "TRANSACTION" is appended: "BEGIN TRAN" becomes "BEGIN TRANSACTION".
        out.resize(out.size() - 4);
        out += "TRANSACTION";
      }
    } else {
      out += c;
      ++i;
    }
  }
  flushLimit();
  return out;
}

// FULLMUTEX serialises use of the handle across threads. The busy timeout makes a locked database
// wait up to 5000 ms before failing. A handle allocated by a failed open is closed before the
// throw.
sqlite3* OpenDatabase(const std::string& dbFile) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + dbFile + ": " + msg);
  }
  sqlite3_busy_timeout(db, 5000);
  RegisterAll(db, nullptr);
  return db;
}

// The state is created here so that @@ROWCOUNT reads this engine's lastCount_. Its destructor
// callback frees it when the function is replaced or the connection closes, so lastCount_ must
// stay at the same address; the class is not copyable.
SqlEngine::SqlEngine(const std::string& dbFile) {
  db_ = OpenDatabase(dbFile);
  // @@ROWCOUNT reads this engine's last count.
  auto* state = new GlobalState{&lastCount_};
  sqlite3_create_function_v2(db_, "tq_global", 1, SQLITE_UTF8, state, GlobalFn, nullptr, nullptr,
                             [](void* p) { delete static_cast<GlobalState*>(p); });
}

// close_v2 lets SQLite finish the close once any statements left unfinalized are gone.
SqlEngine::~SqlEngine() { sqlite3_close_v2(db_); }

// SET, USE and IF are answered by Execute itself and return no columns, so they are described as
// empty. Only the first statement is prepared. With no rows, a 2-byte placeholder width becomes
// 8000.
std::optional<std::vector<Column>> SqlEngine::Describe(const std::string& tsql, SqlError* error) {
  std::string sql = TranslateTsql(tsql);
  size_t start = SkipSpace(sql, 0);
  std::string first = WordAt(sql, start);
  if (first == "SET" || first == "USE" || first == "IF") return std::vector<Column>{};
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str() + start, int(sql.size() - start), &st, nullptr) != SQLITE_OK) {
    if (error) *error = MapError(sqlite3_errmsg(db_), sqlite3_errcode(db_));
    return std::nullopt;
  }
  std::vector<Column> cols;
  std::vector<std::vector<Value>> none;
  for (int c = 0; c < sqlite3_column_count(st); ++c) {
    Column col = ColumnFor(sqlite3_column_name(st, c), sqlite3_column_decltype(st, c), none, size_t(c));
    if (col.maxBytes == 2) col.maxBytes = 8000;
    cols.push_back(col);
  }
  sqlite3_finalize(st);
  return cols;
}

// Statements run one by one. A failing statement ends the batch with the results gathered so far
// plus the error, and the earlier statements stay applied.
BatchOutcome SqlEngine::Execute(const std::string& tsql, const Params& params) {
  BatchOutcome out;
  std::string sql = TranslateTsql(tsql);
  size_t i = 0;
  for (;;) {
    i = SkipSpace(sql, i);
    while (i < sql.size() && sql[i] == ';') i = SkipSpace(sql, i + 1);
    if (i >= sql.size()) break;
    size_t wordEnd;
    std::string first = WordAt(sql, i, &wordEnd);

    // Session options the driver sets at connect, and transaction guards: nothing to do in SQLite.
    if (first == "SET") {
      // These statements are consumed up to the next ';' or newline. Each still adds an empty
      // result, so the reply carries one DONE per statement.
      size_t e = sql.find_first_of(";\n", i);
      i = e == std::string::npos ? sql.size() : e + 1;
      out.results.push_back(StatementResult{});
      continue;
    }
    if (first == "USE") {
      size_t e = sql.find_first_of(";\n", i);
      i = e == std::string::npos ? sql.size() : e + 1;
      out.results.push_back(StatementResult{});
      continue;
    }
    if (first == "IF") {
      // "IF @@TRANCOUNT > 0 COMMIT|ROLLBACK": the guard the driver sends around transactions.
      size_t e = sql.find_first_of(";\n", i);
      std::string line = Upper(sql.substr(i, (e == std::string::npos ? sql.size() : e) - i));
      i = e == std::string::npos ? sql.size() : e + 1;
      // The guard acts only while SQLite is inside a transaction, so a COMMIT with nothing open
      // never reaches SQLite as an error.
      if (line.find("TQ_GLOBAL('TRANCOUNT')") != std::string::npos && !sqlite3_get_autocommit(db_)) {
        const char* what = line.find("ROLLBACK") != std::string::npos ? "ROLLBACK" : "COMMIT";
        sqlite3_exec(db_, what, nullptr, nullptr, nullptr);
      }
      out.results.push_back(StatementResult{});
      continue;
    }

    size_t end = StatementEnd(sql, i);
    std::string one = sql.substr(i, end - i);
    i = end;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, one.c_str(), int(one.size()), &st, nullptr) != SQLITE_OK || !st) {
      // A piece that holds only a comment prepares to no statement with SQLITE_OK and adds no
      // result.
      if (!st && sqlite3_errcode(db_) == SQLITE_OK) continue;  // only a comment
      out.error = MapError(sqlite3_errmsg(db_), sqlite3_errcode(db_));
      sqlite3_finalize(st);
      return out;
    }
    // Named parameters match the client's names without regard to case. Unnamed "?" parameters and
    // names the client did not send are left unbound, so they read as NULL.
    for (int p = 1; p <= sqlite3_bind_parameter_count(st); ++p) {
      const char* pname = sqlite3_bind_parameter_name(st, p);
      if (!pname) continue;
      for (auto& [name, value] : params) {
        if (strcasecmp(name.c_str(), pname) == 0) {
          Bind(st, p, value);
          break;
        }
      }
    }
    StatementResult r;
    r.command = CommandFor(first);
    int ncol = sqlite3_column_count(st);
    int rc;
    std::vector<std::vector<Value>> rows;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<Value> row;
      row.reserve(size_t(ncol));
      for (int c = 0; c < ncol; ++c) row.push_back(ColumnValue(st, c));
      rows.push_back(std::move(row));
    }
    // A failure while stepping discards the rows read so far from this statement.
    if (rc != SQLITE_DONE) {
      out.error = MapError(sqlite3_errmsg(db_), rc);
      sqlite3_finalize(st);
      return out;
    }
    // A query reports its row count. INSERT, DELETE and UPDATE report sqlite3_changes64. Other
    // statements report no count, and @@ROWCOUNT then reads 0.
    if (ncol > 0) {
      r.hasResultSet = true;
      for (int c = 0; c < ncol; ++c)
        r.resultSet.columns.push_back(
            ColumnFor(sqlite3_column_name(st, c), sqlite3_column_decltype(st, c), rows, size_t(c)));
      r.resultSet.rows = std::move(rows);
      r.hasCount = true;
      r.count = int64_t(r.resultSet.rows.size());
    } else if (r.command == 0xC3 || r.command == 0xC4 || r.command == 0xC5) {
      r.hasCount = true;
      r.count = sqlite3_changes64(db_);
    }
    lastCount_ = r.hasCount ? r.count : 0;
    sqlite3_finalize(st);
    out.results.push_back(std::move(r));
  }
  return out;
}

}  // namespace tq::standin
