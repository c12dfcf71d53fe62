// FetchComponent's cases that only Linux has: root runs nothing the group's members could have
// changed, and a fetched shell script started through the real launcher. The cases both
// platforms share are in FetchComponentTest.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Downloader.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessLauncher.h"
#include "settings/Settings.h"
#include "startup/FetchComponent.h"
#include "startup/StartupFakes.h"
#include "support/TempMachineRoot.h"

namespace fs = std::filesystem;

namespace {

// Without an update key the members of the group are one circle of trust, and root is not in it:
// root starts nothing from a folder they can write. With a key, files are checked instead.
TEST(FetchComponentAsRoot, RunsNothingMembersCouldHaveChangedWithoutAnUpdateKey) {
  if (geteuid() != 0) GTEST_SKIP() << "only root is refused";
  TempMachineRoot root;
  CallLog log;
  tq::PlatformServices services;
  services.downloaders = std::make_unique<ScriptedDownloaders>(log);
  auto launcher = std::make_unique<RecordingLauncher>(log);
  RecordingLauncher* starts = launcher.get();
  services.launcher = std::move(launcher);
  tq::WriteSetting(tq::REG_HTTPLOC, "http://127.0.0.1:9/dl");
  const fs::path folder = root.root() / "program";
  fs::create_directories(folder);
  std::ofstream(folder / "TQMis.exe") << "#!/bin/sh\n";
  services.programFolder = folder.string();
  fs::permissions(folder, fs::perms(02775));  // laid out for the group, as the set-up does
  try {
    tq::FetchComponent(services, "TQMis.exe", 0, true, "1");
    ADD_FAILURE() << "started";
  } catch (const tq::StartError& e) {
    EXPECT_NE(std::string(e.what()).find("업데이트 키가 없습니다"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(starts->starts.empty());

  fs::permissions(folder, fs::perms(0755));  // a folder only root can change
  EXPECT_NO_THROW(tq::FetchComponent(services, "TQMis.exe", 0, true, "1"));
  EXPECT_EQ(starts->starts.size(), 1u);
}

// The whole road with the real downloader and launcher: a program fetched from a share into a
// program folder with a space in its name gets its execute right and starts with the argument
// as one argument.
TEST(FetchComponentReal, AFetchedProgramStartsWithItsArgument) {
  TempMachineRoot root;
  const fs::path share = root.root() / "share";
  const fs::path program = root.root() / "my programs";
  fs::create_directories(share);
  fs::create_directories(program);
  std::ofstream(share / "TQMis.exe")
      << "#!/bin/sh\n"
         "out=\"$(dirname \"$0\")/argv.txt\"\n"
         "printf '%s\\n' \"$0\" \"$#\" \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
  fs::permissions(share / "TQMis.exe",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  tq::WriteSetting(tq::REG_HTTPLOC, share.string());

  tq::PlatformServices services;
  services.programFolder = program.string();
  services.downloaders = tq::MakeDownloaderFactory();
  services.launcher = tq::MakeProcessLauncher();
  EXPECT_TRUE(tq::FetchComponent(services, "TQMis.exe", 0, true, "31337 with space"));

  const fs::path out = program / "argv.txt";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(out));
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), (program / "TQMis.exe").string() + "\n1\n31337 with space\n");
  EXPECT_NE(fs::status(program / "TQMis.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
}

}  // namespace
