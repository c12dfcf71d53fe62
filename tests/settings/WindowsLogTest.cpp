// The log on Windows: a windowed program has no standard error, so every line also lands in the
// user's log file, which starts afresh past its limit and keeps the one before.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Log.h"

namespace {

std::filesystem::path LogFolder() {
  wchar_t* base = nullptr;
  EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base)));
  std::filesystem::path folder = std::filesystem::path(base) / L"TQSUITE" / L"log";
  ::CoTaskMemFree(base);
  return folder;
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WindowsLog, LinesLandInTheUsersLogFileWhichRollsOverPastItsLimit) {
  const auto file = LogFolder() / L"settings_log_test.log";
  const auto older = LogFolder() / L"settings_log_test.1.log";
  std::filesystem::remove(older);
  const std::string mark = "한글 줄 " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  tq::Log(tq::LogLevel::Warning, mark + "\nsecond part");
  const std::string text = ReadAll(file);
  EXPECT_NE(text.find("settings_log_test[" + std::to_string(::GetCurrentProcessId()) + "] warning: " + mark +
                      " second part\n"),
            std::string::npos)
      << text;

  // Past 1 MiB the file moves aside as the .1 and the next line starts a new one.
  { std::ofstream(file, std::ios::binary | std::ios::app) << std::string(1024 * 1024 + 1, 'x'); }
  tq::Log(tq::LogLevel::Info, "after the roll-over");
  EXPECT_GT(std::filesystem::file_size(older), 1024u * 1024u);
  const std::string fresh = ReadAll(file);
  EXPECT_NE(fresh.find("info: after the roll-over"), std::string::npos);
  EXPECT_LT(fresh.size(), 1024u);
}

}  // namespace
