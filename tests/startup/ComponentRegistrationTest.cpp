// Component registration on Windows: the system folder's regsvr32 is started silently, minimized,
// for the file in that folder. A stand-in planted as regsvr32.exe in a temporary system folder
// (with a blank and Hangul in its path) records how it was started.
#include <windows.h>
// (after windows.h)
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/ComponentRegistration.h"
#include "platform/Paths.h"
#include "platform/ProcessLauncher.h"

namespace {

using namespace std::chrono_literals;

class ComponentRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("tqreg-" + std::to_string(GetCurrentProcessId()));
    system_ = root_ / tq::NativePath("system \xEC\x8B\x9C\xEC\x8A\xA4\xED\x85\x9C");  // "system 시스템"
    std::filesystem::create_directories(system_);
    SetEnvironmentVariableW(L"TQ_STANDIN_RECORD", (root_ / "record.txt").wstring().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TQ_STANDIN_RECORD", nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::vector<std::string> WaitForRecord(std::chrono::milliseconds within) {
    const auto file = root_ / "record.txt";
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path root_, system_;
};

TEST_F(ComponentRegistrationTest, StartsTheSystemFoldersRegsvr32SilentAndMinimizedForTheFile) {
  std::filesystem::copy_file(TQ_STANDIN_PATH, system_ / "regsvr32.exe");
  const std::string folder = tq::Utf8Path(system_);
  tq::MakeComponentRegistration()->Register(folder, "TQOCX.OCX");
  const auto record = WaitForRecord(20s);
  const std::vector<std::string> expected = {
      "show 2",  // minimized, as the system starts it
      folder + "\\regsvr32.exe",
      "/s",
      folder + "\\TQOCX.OCX",
  };
  EXPECT_EQ(record, expected);
}

TEST_F(ComponentRegistrationTest, NoRegsvr32IsAStartErrorNamingIt) {
  const std::string folder = tq::Utf8Path(system_);
  try {
    tq::MakeComponentRegistration()->Register(folder, "TQOCX.OCX");
    ADD_FAILURE() << "started";
  } catch (const tq::StartError& e) {
    EXPECT_NE(std::string(e.what()).find(folder + "\\regsvr32.exe"), std::string::npos) << e.what();
  }
}

}  // namespace
