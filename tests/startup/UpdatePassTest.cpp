// The update pass: its steps in order, the progress values and the restart decision.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/ComponentRegistration.h"
#include "platform/PlatformServices.h"
#include "settings/Settings.h"
#include "startup/StartupFakes.h"
#include "startup/UpdatePass.h"
#include "support/TempMachineRoot.h"

namespace fs = std::filesystem;

namespace {

// Logs each registration the pass asks for; can refuse to start, as a missing tool would.
class RecordingRegistration : public tq::ComponentRegistration {
 public:
  // Holds the fixture's log by reference without owning it; the fixture declares log_ before
  // services_, so the log outlives the registration that services_ owns.
  explicit RecordingRegistration(CallLog& log) : log_(log) {}
  // The call is logged before the refusal is thrown, so a refused registration still shows in the
  // log; AnErrorEndsThePassWhereItHappens relies on this to find exactly one entry.
  void Register(const std::string& systemFolder, std::string_view fileName) override {
    log_.events.push_back("register [" + systemFolder + "] [" + std::string(fileName) + "]");
    if (fail) throw tq::StartError("no registration tool");
  }
  // Set through the fixture's registration_ pointer; Register checks it on every call.
  bool fail = false;

 private:
  CallLog& log_;
};

class UpdatePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A non-empty location is what lets the pass run at all; NoDownloadLocationMeansNoPass clears
    // it to stop the pass before its first step.
    tq::WriteSetting(tq::REG_HTTPLOC, "http://127.0.0.1:9/dl");
    services_.programFolder = (root_.root() / "program").string();
    // The raw pointer is taken before ownership moves into services_, so the test can still script
    // and inspect the fake; it stays valid only while services_ owns the object.
    auto downloaders = std::make_unique<ScriptedDownloaders>(log_);
    downloaders_ = downloaders.get();
    services_.downloaders = std::move(downloaders);
    auto launcher = std::make_unique<RecordingLauncher>(log_);
    launcher_ = launcher.get();
    services_.launcher = std::move(launcher);
    auto registration = std::make_unique<RecordingRegistration>(log_);
    registration_ = registration.get();
    services_.registration = std::move(registration);
  }

  // The progress callback writes "bar N" into the same log as the fakes, so one vector records
  // downloads, registrations and bar values in the order they happened.
  bool Run() {
    return tq::RunUpdatePass(services_, [this](int value) { log_.events.push_back("bar " + std::to_string(value)); });
  }

  // Builds the entry RecordingRegistration logs for a file registered in the system directory.
  std::string Reg(const std::string& file) const { return "register [" + tq::SystemDirectory() + "] [" + file + "]"; }

  TempMachineRoot root_;
  CallLog log_;
  tq::PlatformServices services_;
  ScriptedDownloaders* downloaders_ = nullptr;
  RecordingLauncher* launcher_ = nullptr;
  RecordingRegistration* registration_ = nullptr;
};

// Nothing is marked updated here, so no restart. TQDown.DLL is registered without a download, then
// each of the three components is downloaded, asked about, registered and followed by a bar step;
// MainBack.jpg is downloaded but never registered.
TEST_F(UpdatePassTest, StepsInOrderWithTheBarFromOneToFive) {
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
  EXPECT_TRUE(launcher_->starts.empty()) << "the pass itself starts nothing";
  // ASSERT rather than EXPECT, so calls[3] below is never read past the end.
  ASSERT_EQ(downloaders_->calls.size(), 4u);
  EXPECT_EQ(downloaders_->calls[0].folder, tq::SystemDirectory());
  EXPECT_EQ(downloaders_->calls[3].folder, services_.programFolder);
}

// The system folder is writable by every member of the group: a program planted there under a
// registration tool's name would run as whoever starts the launcher next, root included. The
// platform's registration never runs anything from it.
TEST_F(UpdatePassTest, NothingPlantedInTheSystemFolderRuns) {
  const fs::path marker = root_.root() / "planted-ran";
  // Three spellings of the tool's name, each made runnable by everyone, so any lookup of that name
  // in the folder would find one.
  for (const char* name : {"regsvr32", "regsvr32.exe", "REGSVR32.EXE"}) {
    const fs::path tool = root_.system() / name;
    std::ofstream(tool) << "#!/bin/sh\necho ran > '" << marker.string() << "'\n";
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  }
  // The real registration and launcher replace the recording ones, so no "register" entries are
  // logged; downloads and bar steps still are.
  services_.registration = tq::MakeComponentRegistration();
  services_.launcher = tq::MakeProcessLauncher();
  // A changed TQRDO.DLL makes the pass ask for a restart, so the real launcher would have a reason
  // to start something.
  downloaders_->updated = {"TQRDO.DLL"};
  EXPECT_TRUE(Run());
  EXPECT_EQ(log_.events.back(), "bar 5");
  EXPECT_EQ(downloaders_->calls.size(), 4u);
  // A started script would have written its marker within moments; give it that chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(marker)) << "a file in the system folder was run";
}

// Traced from the table: {"MainBack.jpg"} gives false because the picture is not one of the three
// components, while {"TQRDO.DLL", "MainBack.jpg"} gives true through TQRDO.DLL alone.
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
    // The fixture is reused for every case, so the log and the recorded calls are emptied first.
    log_.events.clear();
    downloaders_->calls.clear();
    downloaders_->updated = c.updated;
    EXPECT_EQ(Run(), c.restart);
    EXPECT_EQ(downloaders_->calls.size(), 4u) << "the pass always runs to its end";
    EXPECT_EQ(log_.events.back(), "bar 5");
  }
}

// An empty location ends the pass before any downloader exists.
TEST_F(UpdatePassTest, NoDownloadLocationMeansNoPass) {
  tq::WriteSetting(tq::REG_HTTPLOC, "");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(log_.events.empty()) << "no fetch, no registration, the bar never moves";
  // Counts downloaders the factory made; zero shows none was even created.
  EXPECT_EQ(downloaders_->instances, 0);
}

// An update key that cannot be read or used: nothing more is fetched, the registrations and the
// bar still run to their end, nothing restarts, and the error comes back to be told.
TEST_F(UpdatePassTest, AnUnusableKeyFetchesNothingMoreAndIsHandedBack) {
  // TQRDO.DLL is marked updated, but after the key error it is never fetched, so it does not
  // trigger a restart and the pass returns false.
  downloaders_->updated = {"TQDLL.DLL", "TQRDO.DLL"};
  downloaders_->failing["TQDLL.DLL"] = [] {
    throw tq::UpdateKeyError("업데이트 키(REG_UPDATEKEY)를 읽을 수 없습니다.");
  };
  // With these out-parameters the pass stores the key and folder errors instead of throwing them.
  std::optional<tq::FolderNotWritable> notWritable;
  std::optional<tq::UpdateKeyError> keyError;
  EXPECT_FALSE(tq::RunUpdatePass(
      services_, [this](int value) { log_.events.push_back("bar " + std::to_string(value)); }, &notWritable,
      &keyError));
  ASSERT_TRUE(keyError);
  EXPECT_STREQ(keyError->what(), "업데이트 키(REG_UPDATEKEY)를 읽을 수 없습니다.");
  EXPECT_FALSE(notWritable);
  // After the key error TQDLL.DLL has its download but no "updated?" question, TQRDO.DLL is
  // registered with no download, and bar 5 comes without fetching MainBack.jpg.
  const std::vector<std::string> expected = {Reg("TQDown.DLL"),    "bar 1",          "download TQOCX.OCX",
                                             "updated? TQOCX.OCX", Reg("TQOCX.OCX"), "bar 2",
                                             "download TQDLL.DLL", Reg("TQDLL.DLL"), "bar 3",
                                             Reg("TQRDO.DLL"),     "bar 4",          "bar 5"};
  EXPECT_EQ(log_.events, expected);
}

// A download error is not kept like the key error: it leaves Run, so the last entry is the failed
// download and the bar never reaches 3.
TEST_F(UpdatePassTest, AnErrorEndsThePassWhereItHappens) {
  downloaders_->failing["TQDLL.DLL"] = [] { throw tq::DownloadError("TQDLL.DLL: bad"); };
  EXPECT_THROW(Run(), tq::DownloadError);
  EXPECT_EQ(log_.events.back(), "download TQDLL.DLL");
  EXPECT_EQ(std::count(log_.events.begin(), log_.events.end(), "bar 3"), 0);

  log_.events.clear();
  downloaders_->failing.clear();
  // The very first registration, TQDown.DLL, now throws, so the log holds only that attempt.
  registration_->fail = true;
  EXPECT_THROW(Run(), tq::StartError);
  EXPECT_EQ(log_.events, (std::vector<std::string>{Reg("TQDown.DLL")}));
}

}  // namespace
