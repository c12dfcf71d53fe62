/*
 * Quotes each argument so the Windows parser splits it back out unchanged, and joins the quoted
 * arguments with single spaces.
 */
#include "platform/windows/CommandLine.h"

namespace tq::win {

std::wstring QuoteArgument(const std::wstring& argument) {
  // An empty argument becomes "" so it still counts as an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == argument.size()) {
      // Backslashes before the closing quote are doubled, so the quote stays a quote.
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      // For a\"b, the one backslash is doubled and one more is added to escape the quote, which
      // gives a\\\"b.
      out.append(backslashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      // Backslashes that are not before a quote are taken literally, so they stay as they are.
      out.append(backslashes, L'\\');
      out += argument[i];
    }
  }
  out += L'"';
  return out;
}

std::wstring BuildCommandLine(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (const auto& a : argv) {
    if (!line.empty()) line += L' ';
    line += QuoteArgument(a);
  }
  return line;
}

}  // namespace tq::win
