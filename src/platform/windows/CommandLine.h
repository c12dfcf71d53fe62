#pragma once
// The command line CreateProcessW takes, built from an argument vector so that the started
// program's CommandLineToArgvW (and the C runtime's parser) gives back exactly those arguments:
// blanks, tabs, quotes and backslashes before a quote are escaped; nothing is re-split.
#include <string>
#include <vector>

namespace tq::win {

std::wstring QuoteArgument(const std::wstring& argument);
std::wstring BuildCommandLine(const std::vector<std::wstring>& argv);

}  // namespace tq::win
