#pragma once
// Code page 949 at the edge of the Windows calls: the key store's and the connection file's
// CP949 bytes to the W functions' UTF-16 and back, under the one replacement rule both platform
// layers keep (see Codepage.cpp).
#include <string>
#include <string_view>

namespace tq::win {

// CP949 -> UTF-16. A byte that does not start a valid CP949 character becomes U+FFFD, and the
// conversion goes on with the next byte (so a lead byte before an ASCII letter keeps the letter).
std::wstring AnsiToWide(std::string_view ansi);

// UTF-16 -> CP949. A character CP949 lacks becomes one "?" (a surrogate pair is one character,
// a lone surrogate one more); no look-alike letter is put in its place.
std::string WideToAnsi(std::wstring_view wide);

}  // namespace tq::win
