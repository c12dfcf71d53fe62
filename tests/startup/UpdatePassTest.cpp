// The update pass: its steps in order, the progress values and the restart decision.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/PlatformServices.h"
#include "settings/Settings.h"
#include "startup/StartupFakes.h"
#include "startup/UpdatePass.h"
#include "support/TempMachineRoot.h"

namespace fs = std::filesystem;

namespace {

class UpdatePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tq::WriteSetting(tq::REG_HTTPLOC, "http://127.0.0.1:9/dl");
    services_.programFolder = (root_.root() / "program").string();
    auto downloaders = std::make_unique<ScriptedDownloaders>(log_);
    downloaders_ = downloaders.get();
    services_.downloaders = std::move(downloaders);
    auto launcher = std::make_unique<RecordingLauncher>(log_);
    launcher_ = launcher.get();
    services_.launcher = std::move(launcher);
  }

  void InstallRegistrationTool() {
    const fs::path tool = root_.system() / "regsvr32";
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);
  }

  bool Run() {
    return tq::RunUpdatePass(services_, [this](int value) { log_.events.push_back("bar " + std::to_string(value)); });
  }

  std::string Reg(const std::string& file) const {
    const std::string sys = tq::SystemDirectory();
    return "start [" + sys + "/regsvr32] [/s] [" + sys + "/" + file + "]";
  }

  TempMachineRoot root_;
  CallLog log_;
  tq::PlatformServices services_;
  ScriptedDownloaders* downloaders_ = nullptr;
  RecordingLauncher* launcher_ = nullptr;
};

TEST_F(UpdatePassTest, StepsInOrderWithTheBarFromOneToFive) {
  InstallRegistrationTool();
  EXPECT_FALSE(Run());
  const std::vector<std::string> expected = {Reg("TQDown.DLL"),
                                             "bar 1",  //
                                             "download TQOCX.OCX",
                                             "updated? TQOCX.OCX",
                                             Reg("TQOCX.OCX"),
                                             "bar 2",  //
                                             "download TQDLL.DLL",
                                             "updated? TQDLL.DLL",
                                             Reg("TQDLL.DLL"),
                                             "bar 3",  //
                                             "download TQRDO.DLL",
                                             "updated? TQRDO.DLL",
                                             Reg("TQRDO.DLL"),
                                             "bar 4",  //
                                             "download MainBack.jpg",
                                             "updated? MainBack.jpg",
                                             "bar 5"};
  EXPECT_EQ(log_.events, expected);
  for (const auto& start : launcher_->starts) EXPECT_EQ(start.style, tq::WindowStyle::Minimized);
  ASSERT_EQ(downloaders_->calls.size(), 4u);
  EXPECT_EQ(downloaders_->calls[0].folder, tq::SystemDirectory());
  EXPECT_EQ(downloaders_->calls[3].folder, services_.programFolder);
}

TEST_F(UpdatePassTest, WithoutARegistrationToolNothingIsRegistered) {
  // A regsvr32 that cannot be executed is no tool either.
  std::ofstream(root_.system() / "regsvr32") << "not a program";
  fs::permissions(root_.system() / "regsvr32", fs::perms::owner_read | fs::perms::owner_write);
  downloaders_->updated = {"TQRDO.DLL"};
  EXPECT_TRUE(Run());
  EXPECT_TRUE(launcher_->starts.empty());
  EXPECT_EQ(log_.events.back(), "bar 5");
  EXPECT_EQ(downloaders_->calls.size(), 4u);
}

TEST_F(UpdatePassTest, OnlyTheThreeComponentsDecideTheRestart) {
  struct Case {
    std::set<std::string> updated;
    bool restart;
  };
  const Case cases[] = {
      {{}, false},
      {{"MainBack.jpg"}, false},
      {{"TQOCX.OCX"}, true},
      {{"TQDLL.DLL"}, true},
      {{"TQRDO.DLL", "MainBack.jpg"}, true},
      {{"TQOCX.OCX", "TQDLL.DLL", "TQRDO.DLL"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.updated.size() << " updated, first "
                                    << (c.updated.empty() ? "" : *c.updated.begin()));
    log_.events.clear();
    downloaders_->calls.clear();
    downloaders_->updated = c.updated;
    EXPECT_EQ(Run(), c.restart);
    EXPECT_EQ(downloaders_->calls.size(), 4u) << "the pass always runs to its end";
    EXPECT_EQ(log_.events.back(), "bar 5");
  }
}

TEST_F(UpdatePassTest, NoDownloadLocationMeansNoPass) {
  InstallRegistrationTool();
  tq::WriteSetting(tq::REG_HTTPLOC, "");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(log_.events.empty()) << "no fetch, no registration, the bar never moves";
  EXPECT_EQ(downloaders_->instances, 0);
}

TEST_F(UpdatePassTest, AnErrorEndsThePassWhereItHappens) {
  InstallRegistrationTool();
  downloaders_->failing["TQDLL.DLL"] = [] { throw tq::DownloadError("TQDLL.DLL: bad"); };
  EXPECT_THROW(Run(), tq::DownloadError);
  EXPECT_EQ(log_.events.back(), "download TQDLL.DLL");
  EXPECT_EQ(std::count(log_.events.begin(), log_.events.end(), "bar 3"), 0);

  log_.events.clear();
  downloaders_->failing.clear();
  launcher_->fail = true;
  EXPECT_THROW(Run(), tq::StartError);
  EXPECT_EQ(log_.events, (std::vector<std::string>{Reg("TQDown.DLL")}));
}

}  // namespace
