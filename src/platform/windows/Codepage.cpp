// Code page 949 on Windows, through the system's own table (WideCharToMultiByte and
// MultiByteToWideChar with 949), under the same replacement rule as the Linux layer's iconv:
//   - UTF-8 -> CP949: a character the code page lacks becomes one "?" -- one for an emoji too,
//     where the system would give one per UTF-16 unit -- and never a look-alike letter (the
//     system's best fit would turn "ÿ" into "y"); bytes that are not well-formed UTF-8 become "?",
//     stepped over as the Linux layer steps over them (platform/common/Utf8Steps.h).
//   - CP949 -> UTF-8: a byte that does not start a valid character becomes U+FFFD, and the next
//     byte is read afresh.
// The table test of the settings tests holds both layers to this.
#include "platform/Codepage.h"

#include <windows.h>

#include "platform/common/Utf8Steps.h"
#include "platform/windows/Ansi.h"
#include "platform/windows/Wide.h"

namespace tq {

namespace win {

namespace {

constexpr UINT kCodePage = 949;

// One character of the Basic Multilingual Plane in CP949; false when the code page lacks it.
bool AppendAnsi(wchar_t c, std::string& out) {
  char buf[4];
  BOOL usedDefault = FALSE;
  const int n = ::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, &c, 1, buf, sizeof buf, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  out.append(buf, static_cast<size_t>(n));
  return true;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::wstring AnsiToWide(std::string_view ansi) {
  std::wstring out;
  out.reserve(ansi.size());
  for (size_t i = 0; i < ansi.size();) {
    const auto b = static_cast<unsigned char>(ansi[i]);
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    // A lead byte and its trail byte, converted as one; the system refuses a pair its table
    // lacks (MB_ERR_INVALID_CHARS), and then only the lead byte is replaced.
    wchar_t c = 0;
    if (b >= 0x81 && b <= 0xFE && i + 1 < ansi.size() &&
        ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, ansi.data() + i, 2, &c, 1) == 1) {
      out.push_back(c);
      i += 2;
      continue;
    }
    out.push_back(0xFFFD);
    ++i;
  }
  return out;
}

std::string WideToAnsi(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size() * 2);
  for (size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (IsHighSurrogate(c) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
      out.push_back('?');  // no character outside the Basic Multilingual Plane is in CP949
      ++i;
    } else if (!AppendAnsi(c, out)) {
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace win

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    char32_t c = 0;
    const size_t len = utf8::Decode(p + i, n - i, &c);
    if (len == 0) {
      out.push_back('?');
      const size_t skip = utf8::SequenceLength(p + i, n - i);
      i += skip ? skip : 1;
      continue;
    }
    i += len;
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else if (c > 0xFFFF || !win::AppendAnsi(static_cast<wchar_t>(c), out))
      out.push_back('?');
  }
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) { return win::Utf8(win::AnsiToWide(ansi)); }

}  // namespace tq
