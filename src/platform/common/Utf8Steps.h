#pragma once
// How both platform layers step through UTF-8 they convert to code page 949, so that a broken
// sequence becomes the same number of "?" on Linux and on Windows.
#include <cstddef>

namespace tq::utf8 {

// Length of the UTF-8 sequence that starts at p (at most n bytes left), or 0 when the bytes there
// are not a well-formed sequence. Used to step over a character CP949 cannot hold, or over the
// start of a character the input ends in the middle of: such a sequence is one broken character,
// not several.
inline size_t SequenceLength(const unsigned char* p, size_t n) {
  unsigned char b = p[0];
  size_t len;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF)
    len = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    len = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    len = 4;
  else
    return 0;
  // A sequence cut short by the end of the input is one broken character, not several.
  size_t have = n < len ? n : len;
  for (size_t i = 1; i < have; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return have;
}

// Decodes one character at p when it is well-formed UTF-8 (no overlong form, no surrogate,
// nothing above U+10FFFF, not cut short): its code point in *cp and its length; 0 otherwise.
// This is exactly what a strict converter (iconv) accepts.
inline size_t Decode(const unsigned char* p, size_t n, char32_t* cp) {
  const size_t len = SequenceLength(p, n);
  if (len == 0) return 0;
  const unsigned char b = p[0];
  if (len == 1) {
    *cp = b;
    return 1;
  }
  const size_t want = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (len != want) return 0;  // cut short by the end of the input
  char32_t c = b & (0x7F >> want);
  for (size_t i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
  constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

}  // namespace tq::utf8
