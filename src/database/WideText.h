#pragma once
// Windows' ODBC headers need the Windows types declared first.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <string_view>

namespace tq::db {

// The driver sees every text as UTF-16 (SQLWCHAR), so neither the statement nor a value passes
// through a code page on its way. Broken UTF-8 or lone surrogates become U+FFFD.
std::basic_string<SQLWCHAR> ToWide(std::string_view utf8);
std::string FromWide(const SQLWCHAR* text, size_t length);
inline std::string FromWide(const std::basic_string<SQLWCHAR>& text) { return FromWide(text.data(), text.size()); }

}  // namespace tq::db
