#pragma once
#include <string>
#include <string_view>

namespace tq {

// Text in code page 949 (the Korean ANSI code page, iconv's "CP949"), both ways.
// The system works on UTF-8 inside; the key store and the connection file hold CP949 bytes.

// UTF-8 -> CP949. A character CP949 cannot hold becomes "?" (what Windows' default character
// does); invalid UTF-8 bytes become "?" too. Never throws for bad input.
std::string Utf8ToAnsi(std::string_view utf8);

// CP949 -> UTF-8. Bytes that are not valid CP949 become U+FFFD; never crashes on broken bytes.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace tq
