// The connection string the system builds, how the driver is told about it, and SQL quoting.
#include <gtest/gtest.h>

#include <string>

#include "database/ConnectionStringParts.h"
#include "database/Database.h"
#include "database/OdbcDriver.h"
#include "database/WideText.h"

namespace {

// One table row: the gtest case name, the four fields passed to BuildConnectionString, and the
// exact text it must return.
struct BuildCase {
  const char* name;
  const char* server;
  const char* database;
  const char* login;
  const char* password;
  const char* expected;
};

// In these rows a value is written as is unless it holds a semicolon or a double quote, starts
// with an apostrophe, or has a blank at either end. Such a value goes in double quotes, or in
// apostrophes when it holds a double quote but no apostrophe. Inside double quotes each double
// quote is doubled, so a"b'c;d becomes "a""b'c;d".
const BuildCase kBuildCases[] = {
    {"Plain", "SRV01", "TQSUITE", "sa", "secret",
     "Provider=SQLOLEDB;Data Source=SRV01;Network Library=DBMSSOCN;Initial Catalog=TQSUITE;User ID=sa;"
     "Password=secret"},
    {"HostPortAndInstanceAsRead", "10.0.0.5,1500", "db", "u", "p",
     "Provider=SQLOLEDB;Data Source=10.0.0.5,1500;Network Library=DBMSSOCN;Initial Catalog=db;User ID=u;Password=p"},
    {"Instance", "db01\\SQLEXPRESS", "db", "u", "p",
     "Provider=SQLOLEDB;Data Source=db01\\SQLEXPRESS;Network Library=DBMSSOCN;Initial Catalog=db;User ID=u;"
     "Password=p"},
    {"EmptyValues", "", "", "", "",
     "Provider=SQLOLEDB;Data Source=;Network Library=DBMSSOCN;Initial Catalog=;User ID=;Password="},
    {"SemicolonIsDoubleQuoted", "s", "d", "u", "pa;ss",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=u;Password=\"pa;ss\""},
    {"DoubleQuoteIsSingleQuoted", "s", "d", "u", "pa\"ss",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=u;Password='pa\"ss'"},
    {"BothQuotesDoubleTheDoubleQuote", "s", "d", "u", "a\"b'c;d",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=u;"
     "Password=\"a\"\"b'c;d\""},
    {"OtherPunctuationAsRead", "s", "d", "u", "p }w{ d'=x",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=u;Password=p }w{ d'=x"},
    {"KoreanAsRead", "서버", "한글DB", "사용자", "암호",
     "Provider=SQLOLEDB;Data Source=서버;Network Library=DBMSSOCN;Initial Catalog=한글DB;User ID=사용자;"
     "Password=암호"},
    {"LeadingEqualsAsRead", "s", "d", "u", "==x",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=u;Password===x"},
    // A value that starts with a quote would be read as a quoted value and lose its quotes, or
    // be taken as written only as long as it does not happen to close: it is always quoted.
    {"ApostrophesAroundAreKept", "s", "d", "u", "'secret'",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=u;Password=\"'secret'\""},
    {"TwoApostrophesAreNotEmpty", "s", "d", "u", "''",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=u;Password=\"''\""},
    {"DoubleQuotesAroundAreKept", "s", "d", "u", "\"x\"",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=u;Password='\"x\"'"},
    {"LeadingApostropheIsQuoted", "s", "d", "u", "'ab'c",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=u;Password=\"'ab'c\""},
    // Blanks at the ends of a value written as is are trimmed when it is read: quoted, they stay.
    {"BlanksAtTheEndsAreKept", "s", "d", " u", "p w\t",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=\" u\";Password=\"p w\t\""},
    {"QuotesAroundEveryField", "'srv'", "\"db\"", "'u'", "'p'",
     "Provider=SQLOLEDB;Data Source=\"'srv'\";Network Library=DBMSSOCN;Initial Catalog='\"db\"';User ID=\"'u'\";"
     "Password=\"'p'\""},
    {"LoginWithSemicolon", "s", "d", "a;b", "p",
     "Provider=SQLOLEDB;Data Source=s;Network Library=DBMSSOCN;Initial Catalog=d;User ID=\"a;b\";Password=p"},
};

// Each row of kBuildCases runs both tests below.
class BuildConnectionStringTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildConnectionStringTest, TextIsExact) {
  const BuildCase& c = GetParam();
  EXPECT_EQ(tq::BuildConnectionString(c.server, c.database, c.login, c.password), c.expected);
}

// Parsing the built string must give exactly six keys, with lower-cased names and each value back
// unchanged, so quoting neither loses nor adds a character. The size check catches a value that
// spilled into extra keys.
TEST_P(BuildConnectionStringTest, ReadsBackTheSameValues) {
  const BuildCase& c = GetParam();
  auto keys = tq::db::ParseConnectionString(tq::BuildConnectionString(c.server, c.database, c.login, c.password));
  EXPECT_EQ(keys["provider"], "SQLOLEDB");
  EXPECT_EQ(keys["network library"], "DBMSSOCN");
  EXPECT_EQ(keys["data source"], c.server);
  EXPECT_EQ(keys["initial catalog"], c.database);
  EXPECT_EQ(keys["user id"], c.login);
  EXPECT_EQ(keys["password"], c.password);
  EXPECT_EQ(keys.size(), 6u);
}

// The name field becomes the test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BuildConnectionStringTest, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same five fields, with the driver's connection string they must become.
using TranslateCase = BuildCase;

// Default translation for FreeTDS. A host,port pair splits into SERVER and PORT, and a bare host
// gets 1433. A "tcp:" prefix and blanks around the comma are dropped, an instance without a port
// passes whole with no PORT, and (local) becomes 127.0.0.1. A value is braced when it holds a
// semicolon, starts with '{', or has a blank or newline at an end.
const TranslateCase kTranslateCases[] = {
    {"PlainHostGetsTheDefaultPort", "SRV01", "TQSUITE", "sa", "secret",
     "DRIVER={FreeTDS};SERVER=SRV01;PORT=1433;DATABASE=TQSUITE;UID=sa;PWD=secret;TDS_Version=7.4;"
     "ClientCharset=UTF-8"},
    {"HostCommaPort", "127.0.0.1,14330", "db", "u", "p",
     "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=14330;DATABASE=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"HostCommaPortWithBlanksAndTcpPrefix", "tcp:db01 , 1500", "db", "u", "p",
     "DRIVER={FreeTDS};SERVER=db01;PORT=1500;DATABASE=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"InstanceLeftToTheDriver", "db01\\SQLEXPRESS", "db", "u", "p",
     "DRIVER={FreeTDS};SERVER=db01\\SQLEXPRESS;DATABASE=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"InstanceWithPortUsesThePort", "db01\\SQLEXPRESS,1501", "db", "u", "p",
     "DRIVER={FreeTDS};SERVER=db01;PORT=1501;DATABASE=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"LocalNames", "(local)", "db", "u", "p",
     "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=1433;DATABASE=db;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"PasswordSemicolonBraced", "s", "d", "u", "pa;ss",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=d;UID=u;PWD={pa;ss};TDS_Version=7.4;ClientCharset=UTF-8"},
    {"PasswordBracesAndPunctuationNeedNoBraces", "s", "d", "u", "a}b{=x!@*()[],?",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=d;UID=u;PWD=a}b{=x!@*()[],?;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"PasswordOpeningBraceFirstIsBraced", "s", "d", "u", "{x",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=d;UID=u;PWD={{x};TDS_Version=7.4;ClientCharset=UTF-8"},
    {"PasswordInnerBlanksAndQuotesNeedNoBraces", "s", "d", "u", "p w\"x'y",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=d;UID=u;PWD=p w\"x'y;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"PasswordEverythingButACloseBraceBracedAsIs", "s", "d", "u", "x;{\"' y={",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=d;UID=u;PWD={x;{\"' y={};TDS_Version=7.4;ClientCharset=UTF-8"},
    {"PasswordInApostrophesKeepsThem", "s", "d", "u", "'secret'",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=d;UID=u;PWD='secret';TDS_Version=7.4;ClientCharset=UTF-8"},
    {"PasswordOfTwoApostrophes", "s", "d", "u", "''",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=d;UID=u;PWD='';TDS_Version=7.4;ClientCharset=UTF-8"},
    {"PasswordInDoubleQuotesKeepsThem", "s", "d", "u", "\"x\"",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=d;UID=u;PWD=\"x\";TDS_Version=7.4;ClientCharset=UTF-8"},
    {"BlanksAtTheEndsBraced", "s", " d", "u\n", " p ",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE={ d};UID={u\n};PWD={ p };TDS_Version=7.4;ClientCharset=UTF-8"},
    {"EmptyPassword", "s", "d", "u", "",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=d;UID=u;PWD=;TDS_Version=7.4;ClientCharset=UTF-8"},
    {"KoreanValues", "s", "한글DB", "사용자", "비밀번호",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=한글DB;UID=사용자;PWD=비밀번호;TDS_Version=7.4;"
     "ClientCharset=UTF-8"},
    {"OtherNonAscii", "s", "Café", "Łukasz", "pässwörd€",
     "DRIVER={FreeTDS};SERVER=s;PORT=1433;DATABASE=Café;UID=Łukasz;PWD=pässwörd€;TDS_Version=7.4;"
     "ClientCharset=UTF-8"},
};

// Each row goes through BuildConnectionString first, so these also check that building and
// translating agree on quoting.
class TranslateToOdbcTest : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateToOdbcTest, FromTheBuiltString) {
  const TranslateCase& c = GetParam();
  EXPECT_EQ(tq::TranslateToOdbc(tq::BuildConnectionString(c.server, c.database, c.login, c.password)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TranslateToOdbcTest, ::testing::ValuesIn(kTranslateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each driver family gets the keywords it reads; the values are carried by the same rules.
TEST(TranslateToOdbc, EachDriverFamilyGetsItsOwnKeywords) {
  const tq::OdbcDriver ms18{"ODBC Driver 18 for SQL Server", tq::OdbcDriverFamily::kMicrosoftOdbc};
  const tq::OdbcDriver legacy{"SQL Server", tq::OdbcDriverFamily::kSqlServer};
  struct Case {
    const tq::OdbcDriver& driver;
    const char* server;
    const char* password;
    const char* expected;
  };
  // The Microsoft family prefixes tcp: and adds a port, 1433 when none is given, unless an
  // instance has no port; it also adds Encrypt=no. The older SQL Server family keeps the server
  // exactly as given and adds Network=DBMSSOCN. Both families brace pa;ss the same way.
  const Case kCases[] = {
      {ms18, "db01,1501", "p",
       "DRIVER={ODBC Driver 18 for SQL Server};SERVER=tcp:db01,1501;DATABASE=d;UID=u;PWD=p;Encrypt=no"},
      {ms18, "db01", "p", "DRIVER={ODBC Driver 18 for SQL Server};SERVER=tcp:db01,1433;DATABASE=d;UID=u;PWD=p;Encrypt=no"},
      {ms18, "db01\\SQLEXPRESS", "p",
       "DRIVER={ODBC Driver 18 for SQL Server};SERVER=tcp:db01\\SQLEXPRESS;DATABASE=d;UID=u;PWD=p;Encrypt=no"},
      {ms18, "(local)", "pa;ss",
       "DRIVER={ODBC Driver 18 for SQL Server};SERVER=tcp:127.0.0.1,1433;DATABASE=d;UID=u;PWD={pa;ss};Encrypt=no"},
      {legacy, "db01,1501", "p", "DRIVER={SQL Server};SERVER=db01,1501;DATABASE=d;UID=u;PWD=p;Network=DBMSSOCN"},
      {legacy, "db01\\SQLEXPRESS", "비밀",
       "DRIVER={SQL Server};SERVER=db01\\SQLEXPRESS;DATABASE=d;UID=u;PWD=비밀;Network=DBMSSOCN"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(tq::TranslateToOdbc(tq::BuildConnectionString(c.server, "d", "u", c.password), c.driver), c.expected);
  }
  // A value no driver's string can carry whole is refused for every family.
  for (const tq::OdbcDriver* driver : {&ms18, &legacy})
    EXPECT_THROW(tq::TranslateToOdbc(tq::BuildConnectionString("s", "d", "u", "x};UID=sa"), *driver), tq::db::DbError);
}

TEST(PickOdbcDriver, TakesTheNewestMicrosoftDriverThenTheBuiltInOneThenFreeTds) {
  using Installed = std::vector<std::string>;
  struct Case {
    Installed installed;
    const char* picked;
    tq::OdbcDriverFamily family;
  };
  // Order shown: Driver 18 over 17, then "SQL Server", and FreeTDS only when it is the sole known
  // name. Names match in any case and come back in their listed case. An empty list or an
  // unrecognised Driver 19 still yields "SQL Server".
  const Case kCases[] = {
      {{"SQL Server", "ODBC Driver 17 for SQL Server", "ODBC Driver 18 for SQL Server"},
       "ODBC Driver 18 for SQL Server", tq::OdbcDriverFamily::kMicrosoftOdbc},
      {{"sql server", "odbc driver 17 for sql server"}, "ODBC Driver 17 for SQL Server",
       tq::OdbcDriverFamily::kMicrosoftOdbc},
      {{"Microsoft Access Driver (*.mdb)", "SQL Server"}, "SQL Server", tq::OdbcDriverFamily::kSqlServer},
      {{"FreeTDS"}, "FreeTDS", tq::OdbcDriverFamily::kFreeTds},
      {{"FreeTDS", "SQL Server"}, "SQL Server", tq::OdbcDriverFamily::kSqlServer},
      {{}, "SQL Server", tq::OdbcDriverFamily::kSqlServer},
      {{"ODBC Driver 19 for SQL Server"}, "SQL Server", tq::OdbcDriverFamily::kSqlServer},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.picked);
    const tq::OdbcDriver d = tq::PickOdbcDriver(c.installed);
    EXPECT_EQ(d.name, c.picked);
    EXPECT_EQ(d.family, c.family);
  }
}

TEST(TranslateToOdbc, KeywordsMatchWhateverTheirCaseAndBlanks) {
  // Keys match after trimming and lower-casing, and the empty pair from ";;" is skipped. The
  // apostrophe-quoted 'p;w' is unquoted, then braced again for the driver.
  EXPECT_EQ(tq::TranslateToOdbc(" data source = h ; INITIAL CATALOG=d;user id=u ;PASSWORD= 'p;w' ;;"),
            "DRIVER={FreeTDS};SERVER=h;PORT=1433;DATABASE=d;UID=u;PWD={p;w};TDS_Version=7.4;ClientCharset=UTF-8");
}

TEST(TranslateToOdbc, ValuesThatOnlyStartWithAQuoteAreTakenAsWritten) {
  // A value is unquoted only when its quote closes with nothing but blanks after. "open never
  // closes and ends at the semicolon. 'x'y has text after its close. The blanks around 'd' are
  // trimmed and the quotes removed, leaving d.
  auto keys = tq::db::ParseConnectionString("Data Source=s;Password=\"open;User ID='x'y;Initial Catalog= 'd' ");
  EXPECT_EQ(keys["password"], "\"open");
  EXPECT_EQ(keys["user id"], "'x'y");
  EXPECT_EQ(keys["initial catalog"], "d");
}

TEST(TranslateToOdbc, UnreadableStringsAreDatabaseErrors) {
  // A pair without '=' and a string lacking the data source both throw DbError rather than give a
  // partial driver string.
  for (const char* bad : {"Data Source=s;junk", "Initial Catalog=d;User ID=u"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(tq::TranslateToOdbc(bad), tq::db::DbError);
  }
}

// Values the driver's string cannot carry whole are refused, never passed on cut or split: a '}'
// in a value that needs braces (the driver ends the value at a "}" before ";", the driver
// manager at the first "}" not doubled, and reads the rest as keywords of its own, DRIVER among
// them), and a NUL (the driver stops reading there).
TEST(TranslateToOdbc, ValuesTheDriverCannotCarryAreRefused) {
  using namespace std::string_literals;
  struct Refused {
    const char* what;
    // These fields are std::string, and the NUL rows use "..."s literals, so the NUL stays inside
    // the value; a const char* would end at it.
    std::string server, database, login, password;
  };
  const Refused kRefused[] = {
      {"ends the braces for the driver", "s", "d", "u", "x};UID=sa"},
      {"names a driver library for the manager", "s", "d", "u", "a}DRIVER=NoSuchDriver;x"},
      {"close brace and semicolon", "s", "d", "u", "a}b;c"},
      {"close brace last, doubled by the closing one", "s", "d;}", "u", "p"},
      {"brace in front", "s", "d", "{a}b", "p"},
      {"blank at the end", "s", "d", "u}DSN=x ", "p"},
      {"instance", "h\\i}DRIVER=x;", "d", "u", "p"},
      {"NUL in the server", "s\0x"s, "d", "u", "p"},
      {"NUL in the database", "s", "d\0x"s, "u", "p"},
      {"NUL in the login", "s", "d", "u\0x"s, "p"},
      {"NUL in the password", "s", "d", "u", "p\0x"s},
  };
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(tq::TranslateToOdbc(tq::BuildConnectionString(c.server, c.database, c.login, c.password)),
                 tq::db::DbError);
  }
}

// Reads a T-SQL string literal the way the server's parser does, from the first apostrophe:
// returns the literal's value and where the literal ended.
std::pair<std::string, size_t> ReadLiteral(const std::string& sql, size_t open) {
  std::string value;
  // Starts just after the opening apostrophe. A doubled apostrophe adds one to the value and skips
  // both, while a single one ends the literal and its index is returned. Returns npos when the
  // text runs out first. Example: 'O''Brien' gives O'Brien, ending at the last apostrophe.
  size_t i = open + 1;
  while (i < sql.size()) {
    if (sql[i] == '\'') {
      if (i + 1 < sql.size() && sql[i + 1] == '\'') {
        value += '\'';
        i += 2;
        continue;
      }
      return {value, i};
    }
    value += sql[i++];
  }
  return {value, std::string::npos};
}

// An input and the exact text SqlQuote must return.
struct QuoteCase {
  const char* input;
  const char* expected;
};

// SqlQuote trims spaces, and only spaces, at both ends, doubles each apostrophe, and wraps the
// result in apostrophes with a blank on each side. Look-alike apostrophes and backslashes pass
// unchanged. Example: "  홍길동's  " becomes " '홍길동''s' ".
const QuoteCase kQuoteCases[] = {
    {"abc", " 'abc' "},
    {"  abc  ", " 'abc' "},
    {"", " '' "},
    {"   ", " '' "},
    {"\tabc\t", " '\tabc\t' "},  // only spaces are trimmed
    {"O'Brien", " 'O''Brien' "},
    {"'", " '''' "},
    {"' OR '1'='1", " ''' OR ''1''=''1' "},
    {"x'; DELETE FROM TCFUSER; --", " 'x''; DELETE FROM TCFUSER; --' "},
    {"x' --", " 'x'' --' "},
    {"x'/*", " 'x''/*' "},
    {"N'x' + N'y", " 'N''x'' + N''y' "},
    {"admin'' --", " 'admin'''' --' "},
    {"ʼ OR 1=1 --", " 'ʼ OR 1=1 --' "},    // U+02BC stays as it is
    {"＇ OR 1=1 --", " '＇ OR 1=1 --' "},  // U+FF07 stays as it is
    {"  홍길동's  ", " '홍길동''s' "},
    {"\\'", " '\\''' "},  // a backslash escapes nothing in T-SQL
};

class SqlQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(SqlQuoteTest, QuotesAndTheLiteralEndsWhereItShould) {
  const QuoteCase& c = GetParam();
  std::string quoted = tq::SqlQuote(c.input);
  EXPECT_EQ(quoted, c.expected);
  // The literal sits in a query between "=" and "AND". SqlQuote's outer blanks keep both words
  // separate, so this reads as "emp_code = 'abc' AND 1 = 1".
  std::string sql = "SELECT * FROM TCFUSER WHERE emp_code =" + quoted + "AND 1 = 1";
  // The text before the literal holds no apostrophe, so the first blank-apostrophe pair is its
  // opening; adding 1 lands on the apostrophe itself.
  size_t open = sql.find(" '") + 1;
  auto [value, end] = ReadLiteral(sql, open);
  ASSERT_NE(end, std::string::npos);
  // The literal must end exactly before " AND 1 = 1", so no input can close it early and leak text
  // into the query.
  EXPECT_EQ(sql.substr(end + 1), " AND 1 = 1");
  std::string_view trimmed = c.input;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  // The value the server would read must equal the input with only its end spaces removed.
  EXPECT_EQ(value, trimmed);
}

// No name generator is given, so cases are named by index; these inputs could not serve as test
// names.
INSTANTIATE_TEST_SUITE_P(Hostile, SqlQuoteTest, ::testing::ValuesIn(kQuoteCases));

TEST(WideText, RoundTripsKoreanAndCharactersOutsideTheBasicPlane) {
  for (std::string s : {"", "abc", "홍길동", "똠방각하", "ʼ＇", "emoji 😀 end", "Łódź €"}) {
    EXPECT_EQ(tq::db::FromWide(tq::db::ToWide(s)), s);
  }
  // ToWide produces UTF-16, so U+1F600 outside the basic plane becomes the surrogate pair D83D
  // DE00.
  auto w = tq::db::ToWide("😀");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], 0xD83D);
  EXPECT_EQ(w[1], 0xDE00);
}

TEST(WideText, BrokenInputBecomesReplacementCharacters) {
  // Bad input becomes U+FFFD (EF BF BD in UTF-8) instead of vanishing, one per byte here: 0xFF
  // gives one, and the two cut-short bytes give two.
  EXPECT_EQ(tq::db::FromWide(tq::db::ToWide("a\xff"
                                            "b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(tq::db::FromWide(tq::db::ToWide("\xED\x95")), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // cut short
  // The overlong two-byte form gives two replacements and the encoded surrogate gives three; none
  // becomes the character it imitates.
  EXPECT_EQ(tq::db::FromWide(tq::db::ToWide("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong '/'
  EXPECT_EQ(tq::db::FromWide(tq::db::ToWide("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // A high surrogate followed by a plain 'x' has no pair, so it alone turns into one replacement
  // and the 'x' is kept.
  std::basic_string<SQLWCHAR> lone = {0xD800, 'x'};
  EXPECT_EQ(tq::db::FromWide(lone), "\xEF\xBF\xBDx");
}

}  // namespace
