#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tq {

// The separator the platform puts between a folder and a file name ("\" on Windows).
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// A UTF-8 path as the platform's path type: what every file the core opens goes through, so a
// Korean folder name reaches Windows' wide-character calls intact.
inline std::filesystem::path NativePath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A platform path back to UTF-8.
inline std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The folder and the file name with exactly one separator between them (a folder that already
// ends in one gets no second; an empty folder gives the separator and the name, as the system's
// "folder & separator & name" does). Used for every path the system builds, also in texts it
// stores or shows and in the command-line text it builds.
inline std::string JoinPath(std::string_view folder, std::string_view fileName) {
  std::string path(folder);
  if (path.empty() || (path.back() != '/' && path.back() != kPathSeparator)) path += kPathSeparator;
  path += fileName;
  return path;
}

}  // namespace tq
