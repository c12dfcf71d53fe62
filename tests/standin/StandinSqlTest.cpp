// The stand-in's T-SQL translation and date handling, without a server.
#include <gtest/gtest.h>

#include <string>

#include "SqlEngine.h"

namespace {

struct TranslateCase {
  const char* tsql;
  const char* sqlite;
};

class TranslateTsql : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateTsql, TurnsTheClientsTsqlIntoSqlite) {
  EXPECT_EQ(tq::standin::TranslateTsql(GetParam().tsql), GetParam().sqlite);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranslateTsql,
    ::testing::Values(
        // Unicode literals lose their N; an N inside a word or a literal stays.
        TranslateCase{"SELECT * FROM T WHERE a = N'홍길동'", "SELECT * FROM T WHERE a = '홍길동'"},
        TranslateCase{"UPDATE T SET a=n'x', b = N'it''s N''y'", "UPDATE T SET a='x', b = 'it''s N''y'"},
        TranslateCase{"SELECT MIN(a) FROM T WHERE b = 'N' AND cN = 1", "SELECT MIN(a) FROM T WHERE b = 'N' AND cN = 1"},
        // Server variables become a function; inside a literal they are text.
        TranslateCase{"SELECT @@VERSION, @@spid", "SELECT tq_global('VERSION'), tq_global('spid')"},
        TranslateCase{"SELECT '@@x' WHERE a = @P1", "SELECT '@@x' WHERE a = @P1"},
        // TOP n becomes a LIMIT at the end of its own statement.
        TranslateCase{"SELECT TOP 1 a FROM T ORDER BY a", "SELECT a FROM T ORDER BY a LIMIT 1"},
        TranslateCase{"SELECT DISTINCT TOP (5) a FROM T; SELECT b FROM U",
                      "SELECT DISTINCT a FROM T LIMIT 5; SELECT b FROM U"},
        TranslateCase{"BEGIN TRAN; COMMIT TRAN", "BEGIN TRANSACTION; COMMIT TRANSACTION"},
        // Brackets, comments and line ends pass through untouched.
        TranslateCase{"SELECT [emp_code] FROM [TCFUSER] -- N'x'\nWHERE 1=1 /* @@y */",
                      "SELECT [emp_code] FROM [TCFUSER] -- N'x'\nWHERE 1=1 /* @@y */"}));

struct DateCase {
  const char* text;
  int32_t days;
  uint32_t ticks;
  const char* back;  // how the server writes it again
};

class DateTimeText : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTimeText, ConvertsBetweenTextAndTheWireForm) {
  const DateCase& c = GetParam();
  int32_t days = -1;
  uint32_t ticks = 0;
  ASSERT_TRUE(tq::standin::ParseDateTime(c.text, days, ticks));
  EXPECT_EQ(days, c.days);
  EXPECT_EQ(ticks, c.ticks);
  EXPECT_EQ(tq::standin::FormatDateTime(days, ticks), c.back);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeText,
    ::testing::Values(DateCase{"1900-01-01 00:00:00.000", 0, 0, "1900-01-01 00:00:00.000"},
                      DateCase{"1900-01-01", 0, 0, "1900-01-01 00:00:00.000"},
                      DateCase{"1899-12-31 23:59:59.997", -1, 25919999, "1899-12-31 23:59:59.997"},
                      DateCase{"2022-11-30 17:45:10.500", 44893, 19173150, "2022-11-30 17:45:10.500"},
                      // The wire keeps 1/300 s: milliseconds round to .000, .003 or .007.
                      DateCase{"2024-02-29T12:00:00.002", 45349, 12960001, "2024-02-29 12:00:00.003"}));

TEST(DateTimeText, RefusesWhatIsNoDate) {
  int32_t d;
  uint32_t t;
  for (const char* bad : {"", "hong", "2024-13-01", "2024-01-01 25:00:00", "2024-01-01 10:00:00.1x", "20240101"})
    EXPECT_FALSE(tq::standin::ParseDateTime(bad, d, t)) << bad;
}

}  // namespace
