/*
 * Converts text between UTF-16LE, UTF-8 and CP949 for the wire, and writes length-prefixed UTF-16
 * strings. The UTF-16 paths are coded by hand, while CP949 goes through iconv in Convert. Convert
 * grows its output buffer as needed and puts a replacement in for each character it cannot
 * convert, instead of failing. NextCodePoint is shared by the UTF-8 to UTF-16 path and by Convert,
 * which uses it to skip a whole unconvertible UTF-8 character.
 */
#include "Wire.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace tq::standin {

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 character at s[i]; returns its code point and advances i. Broken bytes give
// U+FFFD and advance by one.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  auto b = uint8_t(s[i]);
  if (b < 0x80) return ++i, b;
  // Sequence length from the lead byte: 110xxxxx gives 1 extra byte, 1110xxxx gives 2, 11110xxx
  // gives 3. A stray continuation byte or 0xF8 and above gives -1.
  int extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0 || i + extra >= s.size()) return ++i, 0xFFFD;
  // Keeps the lead byte's payload bits: 0x1F for two-byte forms, 0x0F for three-byte forms, 0x07
  // for four-byte forms.
  uint32_t cp = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto c = uint8_t(s[i + k]);
    if ((c & 0xC0) != 0x80) return ++i, 0xFFFD;
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

std::string Convert(const char* to, const char* from, std::string_view in, bool toCp949) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) throw std::runtime_error("iconv cannot convert between CP949 and UTF-8");
  std::string out;
  // Growth keeps the bytes already written by their offset, because a resize may move the buffer.
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Any result other than -1 means the whole input was converted.
    if (r != size_t(-1)) break;
    if (errno == E2BIG) {
      size_t used = size_t(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dstLeft = out.size() - used;
      continue;
    }
    // A character the target cannot hold, or broken input: replace it and go on.
    const char* repl = toCp949 ? "?" : "\xEF\xBF\xBD";
    size_t replLen = toCp949 ? 1 : 3;
    if (dstLeft < replLen) {
      size_t used = size_t(dst - out.data());
      out.resize(out.size() * 2 + 8);
      dst = out.data() + used;
      dstLeft = out.size() - used;
    }
    for (size_t k = 0; k < replLen; ++k) *dst++ = repl[k];
    dstLeft -= replLen;
    // Going to CP949, iconv stops at a UTF-8 character, so the whole character is skipped. Coming
    // from CP949, only one broken byte is skipped.
    size_t skip = 1;
    if (toCp949) {  // skip the whole UTF-8 character
      size_t i = size_t(src - in.data());
      NextCodePoint(in, i);
      skip = i - size_t(src - in.data());
    } else if (errno == EINVAL) {
      skip = srcLeft;  // a lead byte at the very end
    }
    src += skip;
    srcLeft -= skip;
  }
  iconv_close(cd);
  out.resize(size_t(dst - out.data()));
  return out;
}

}  // namespace

std::string Utf16ToUtf8(const uint8_t* data, size_t byteCount) {
  std::string out;
  out.reserve(byteCount);
  size_t n = byteCount / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
    // A high surrogate followed by a low one joins into one code point. For example, D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      uint32_t lo = data[2 * i + 2] | (data[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate becomes U+FFFD. An odd last byte is dropped, because n rounds down.
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
}

std::string Utf8ToUtf16(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = NextCodePoint(utf8, i);
    auto put = [&](uint32_t u) { out += char(u & 0xFF), out += char(u >> 8); };
    // For example, 0x1F600 - 0x10000 = 0xF600 splits into D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// A character above U+FFFF counts as two units here.
size_t Utf16Units(std::string_view utf8) { return Utf8ToUtf16(utf8).size() / 2; }

std::string Utf8ToCp949(std::string_view utf8) { return Convert("CP949", "UTF-8", utf8, true); }
std::string Cp949ToUtf8(std::string_view cp949) { return Convert("UTF-8", "CP949", cp949, false); }

void Writer::BVarChar(std::string_view utf8) {
  std::string u = Utf8ToUtf16(utf8);
  // The count must fit in one byte, so longer text keeps only its first 255 units.
  if (u.size() / 2 > 255) u.resize(255 * 2);
  U8(uint8_t(u.size() / 2));
  Raw(u);
}

void Writer::UsVarChar(std::string_view utf8) {
  std::string u = Utf8ToUtf16(utf8);
  if (u.size() / 2 > 65535) u.resize(65535 * 2);
  U16(uint16_t(u.size() / 2));
  Raw(u);
}

}  // namespace tq::standin
