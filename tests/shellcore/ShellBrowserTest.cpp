// The homepage opener on Windows: the shell opens an address with the program registered for
// its scheme and says afterwards, once, whether it could. The test registers a scheme of its own
// (in HKEY_CLASSES_ROOT: Wine does not read the user's own classes), handled by the stand-in,
// which records what it was given: a web address would start the prefix's real browser.
#include <windows.h>
// (after windows.h)
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/Paths.h"
#include "platform/WebBrowser.h"

namespace {

using namespace std::chrono_literals;

// What `ended` was called with, waited for with a deadline.
class Ended {
 public:
  std::function<void(bool)> Callback() {
    return [this](bool cannotOpen) {
      std::lock_guard lock(mutex_);
      calls_.push_back(cannotOpen);
      changed_.notify_all();
    };
  }
  std::optional<bool> Wait(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, within, [&] { return !calls_.empty(); })) return std::nullopt;
    return calls_.front();
  }
  size_t Calls() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> calls_;
};

std::vector<std::string> WaitForRecord(const std::filesystem::path& file, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ShellBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring command = L"\"" + std::filesystem::path(TQ_STANDIN_PATH).wstring() + L"\" \"%1\"";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (classes_ + L"\\shell\\open\\command").c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, classes_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    RegCloseKey(key);
    record_ = std::filesystem::temp_directory_path() / ("tqbrowser-" + std::to_string(GetCurrentProcessId()) + ".txt");
    std::filesystem::remove(record_);
    SetEnvironmentVariableW(L"TQ_STANDIN_RECORD", record_.wstring().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TQ_STANDIN_RECORD", nullptr);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classes_.c_str());
    std::filesystem::remove(record_);
  }

  const std::string scheme_ = "tqtest-" + std::to_string(GetCurrentProcessId());
  const std::wstring classes_ = tq::NativePath(scheme_).wstring();
  std::filesystem::path record_;
};

TEST_F(ShellBrowserTest, TheRegisteredProgramGetsTheWholeAddress) {
  const std::string url = scheme_ + "://127.0.0.1:8080/path/page.html?a=1&b=two%20words#top";
  Ended ended;
  tq::MakeWebBrowser()->Open(url, ended.Callback());
  EXPECT_EQ(ended.Wait(20s), std::optional<bool>(false));
  const auto record = WaitForRecord(record_, 20s);
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[2], url);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ended.Calls(), 1u);
}

TEST_F(ShellBrowserTest, AnAddressNothingCanOpenIsReportedOnce) {
  Ended ended;
  tq::MakeWebBrowser()->Open(scheme_ + "-unknown://127.0.0.1/", ended.Callback());
  EXPECT_EQ(ended.Wait(20s), std::optional<bool>(true));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ended.Calls(), 1u);
  EXPECT_FALSE(std::filesystem::exists(record_));
}

}  // namespace
