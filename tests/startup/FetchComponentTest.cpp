// FetchComponent: the folder choice, the two downloader calls, the command line and the start, on
// both platforms. Linux's own cases (root, a started shell script) are in FetchComponentLinuxTest.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Downloader.h"
#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessLauncher.h"
#include "platform/UpdateSignature.h"
#include "settings/Settings.h"
#include "startup/FetchComponent.h"
#include "startup/StartupFakes.h"
#include "support/TempMachineRoot.h"

namespace fs = std::filesystem;

namespace {

// The platform's separator where the expected text has "|".
std::string Sep(std::string text) {
  // Each "|" becomes tq::kPathSeparator, so one table of expected text serves both platforms:
  // "/opt/suite|TQMis.exe 1234" turns into "/opt/suite/TQMis.exe 1234" where the separator is '/'.
  // The text is taken by value, so the caller's string stays as it was.
  for (char& c : text)
    if (c == '|') c = tq::kPathSeparator;
  return text;
}

TEST(BuildCommandLine, FolderTrimmedOneSeparatorOneBlank) {
  struct Case {
    std::string folder, file, argument, expected;
  };
  const Case cases[] = {
      {"/opt/suite", "TQMis.exe", "1234", "/opt/suite|TQMis.exe 1234"},
      {"/opt/suite/", "TQMis.exe", "1234", "/opt/suite/TQMis.exe 1234"},  // no second separator
      {"/", "TQSALE.exe", "99", "/TQSALE.exe 99"},                        // the root
      {"  /opt/suite   ", "TQPay.exe", "7", "/opt/suite|TQPay.exe 7"},    // spaces trimmed
      {" /opt/suite/ ", "TQPay.exe", "7", "/opt/suite/TQPay.exe 7"},
      {"/opt/suite", "TQOCX.OCX", "", "/opt/suite|TQOCX.OCX "},                // empty argument: one blank stays
      {"/opt/my suite", "TQ Acc.exe", "a b", "/opt/my suite|TQ Acc.exe a b"},  // nothing quoted
      {"", "TQCfg.exe", "1", "|TQCfg.exe 1"},
      // A folder that ends in the platform's separator gets no second one (on Linux a backslash is part of a name).
      {"C:\\suite\\", "TQMis.exe", "1",
       tq::kPathSeparator == '\\' ? "C:\\suite\\TQMis.exe 1" : "C:\\suite\\/TQMis.exe 1"},
  };
  // The folder goes into the failure message so the failing row can be told apart from the others.
  for (const Case& c : cases)
    EXPECT_EQ(tq::BuildCommandLine(c.folder, c.file, c.argument), Sep(c.expected)) << c.folder;
}

// Each test gets a fresh machine root, a download location and a program folder that ends in two
// spaces. Both fakes are built on the same CallLog, so the order of downloader and launcher events
// can be checked in one list.
class FetchComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tq::WriteSetting(tq::REG_HTTPLOC, "http://127.0.0.1:9/dl");
    services_.programFolder = tq::Utf8Path(root_.root() / "program  ");  // trailing spaces on purpose
    auto downloaders = std::make_unique<ScriptedDownloaders>(log_);
    // The raw pointers are taken before ownership moves into services_, so they stay usable as
    // long as services_ holds the fakes, which is the whole test.
    downloaders_ = downloaders.get();
    services_.downloaders = std::move(downloaders);
    auto launcher = std::make_unique<RecordingLauncher>(log_);
    launcher_ = launcher.get();
    services_.launcher = std::move(launcher);
  }

  // The fakes are built with log_, and log_ is declared before services_, so it is destroyed after
  // the fakes that services_ owns.
  TempMachineRoot root_;
  CallLog log_;
  tq::PlatformServices services_;
  ScriptedDownloaders* downloaders_ = nullptr;
  RecordingLauncher* launcher_ = nullptr;
};

// The third argument picks the folder: zero means the program folder and any non-zero value means
// the system folder. The result is true only for the file the downloader reports as updated.
// Launch is false here, so nothing may start.
TEST_F(FetchComponentTest, DestinationLocationAndCallOrder) {
  downloaders_->updated = {"TQOCX.OCX"};
  EXPECT_TRUE(tq::FetchComponent(services_, "TQOCX.OCX", 1, false, ""));
  EXPECT_FALSE(tq::FetchComponent(services_, "MainBack.jpg", 0, false, ""));
  EXPECT_FALSE(tq::FetchComponent(services_, "TQDLL.DLL", -5, false, ""));  // any non-zero: system folder

  ASSERT_EQ(downloaders_->calls.size(), 3u);
  EXPECT_EQ(downloaders_->calls[0].folder, tq::SystemDirectory());
  EXPECT_EQ(downloaders_->calls[0].folder, tq::Utf8Path(root_.system())) << "the machine root's system folder";
  EXPECT_EQ(downloaders_->calls[1].folder, services_.programFolder) << "the folder reaches the downloader untrimmed";
  EXPECT_EQ(downloaders_->calls[2].folder, tq::SystemDirectory());
  for (const auto& call : downloaders_->calls) EXPECT_EQ(call.location, "http://127.0.0.1:9/dl");
  // Instances are counted from 1, so the second fetch must have used instance 2.
  EXPECT_EQ(downloaders_->instances, 3) << "a fresh downloader for every fetch";
  EXPECT_EQ(downloaders_->calls[1].instance, 2);
  // Each fetch finishes its download and its updated query before the next fetch begins.
  EXPECT_EQ(log_.events,
            (std::vector<std::string>{"download TQOCX.OCX", "updated? TQOCX.OCX", "download MainBack.jpg",
                                      "updated? MainBack.jpg", "download TQDLL.DLL", "updated? TQDLL.DLL"}));
  EXPECT_TRUE(launcher_->starts.empty());
}

// An empty REG_HTTPLOC reaches the downloader unchanged, neither refused nor replaced.
TEST_F(FetchComponentTest, AnEmptyLocationIsPassedOnLikeAnyOther) {
  tq::WriteSetting(tq::REG_HTTPLOC, "");
  tq::FetchComponent(services_, "TQMis.exe", 0, false, "1");
  ASSERT_EQ(downloaders_->calls.size(), 1u);
  EXPECT_EQ(downloaders_->calls[0].location, "");
}

// The result follows updated alone, and a start needs both launch and ready. For example, {true,
// false, true} returns true but starts nothing.
TEST_F(FetchComponentTest, StartsOnlyWhenLaunchAndReady) {
  struct Case {
    bool launch, ready, updated;
    bool started;
  };
  const Case cases[] = {
      {true, true, false, true},   {true, true, true, true},   {true, false, true, false},
      {true, false, false, false}, {false, true, true, false}, {false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "launch " << c.launch << " ready " << c.ready << " updated " << c.updated);
    // The fakes' sets are cleared in each round so that one case's settings do not carry into the
    // next.
    launcher_->starts.clear();
    downloaders_->notReady.clear();
    downloaders_->updated.clear();
    if (!c.ready) downloaders_->notReady.insert("TQMis.exe");
    if (c.updated) downloaders_->updated.insert("TQMis.exe");
    EXPECT_EQ(tq::FetchComponent(services_, "TQMis.exe", 0, c.launch, "4242"), c.updated);
    EXPECT_EQ(launcher_->starts.size(), c.started ? 1u : 0u);
  }
}

// "4242 x" reaches the program as one argv element, not split at its blank. An empty argument adds
// no element at all, unlike BuildCommandLine, where it leaves a trailing blank.
TEST_F(FetchComponentTest, StartsWithAnArgumentVectorAfterTheDownloaderIsDone) {
  tq::FetchComponent(services_, "TQMis.exe", 0, true, "4242 x");
  tq::FetchComponent(services_, "TQSALE.exe", 0, true, "");
  ASSERT_EQ(launcher_->starts.size(), 2u);
  // The program path keeps the folder's trailing spaces, just as the downloader received it.
  const std::string folder = tq::Utf8Path(root_.root() / "program  ");  // the folder the file was fetched into
  const std::string program = tq::JoinPath(folder, "TQMis.exe");
  EXPECT_EQ(launcher_->starts[0].argv, (std::vector<std::string>{program, "4242 x"}));
  EXPECT_EQ(launcher_->starts[0].style, tq::WindowStyle::Normal);
  EXPECT_EQ(launcher_->starts[1].argv, (std::vector<std::string>{tq::JoinPath(folder, "TQSALE.exe")}));
  // The very file that starts is checked right before it starts.
  EXPECT_EQ(log_.events[2], "verify [" + program + "]");
  // Events 0 and 1 are the download and the updated query, so the check falls between the download
  // and the start.
  EXPECT_EQ(log_.events[3], "start [" + program + "] [4242 x]");
}

// Errors from the download and from the check before the start reach the caller as thrown, and a
// failing launcher shows up as StartError.
TEST_F(FetchComponentTest, ErrorsReachTheCallerAndNothingStarts) {
  downloaders_->failing["TQMis.exe"] = [] { throw tq::DownloadError("folder missing"); };
  EXPECT_THROW(tq::FetchComponent(services_, "TQMis.exe", 0, true, "1"), tq::DownloadError);
  EXPECT_TRUE(launcher_->starts.empty());
  downloaders_->refuseStart["TQSALE.exe"] = [] { throw tq::SignatureError("TQSALE.exe", "TQSALE.exe: no"); };
  EXPECT_THROW(tq::FetchComponent(services_, "TQSALE.exe", 0, true, "1"), tq::SignatureError);
  downloaders_->refuseStart["TQAcc.exe"] = [] { throw tq::UpdateKeyError("key"); };
  EXPECT_THROW(tq::FetchComponent(services_, "TQAcc.exe", 0, true, "1"), tq::UpdateKeyError);
  EXPECT_TRUE(launcher_->starts.empty());
  // With launch false the refuseStart hook does not run, and the result is false because TQAcc.exe
  // is not in the updated set.
  EXPECT_FALSE(tq::FetchComponent(services_, "TQAcc.exe", 0, false, "1")) << "nothing to start, nothing checked";
  launcher_->fail = true;
  EXPECT_THROW(tq::FetchComponent(services_, "TQPay.exe", 0, true, "1"), tq::StartError);
}

// With an update key, the real downloader and the check before the start: a signed program
// starts; the same program changed in the program folder after its download does not, whether or
// not the download location can be reached.
TEST(FetchComponentReal, WithAKeyOnlyTheSignedFileStarts) {
  TempMachineRoot root;
  const fs::path share = root.root() / "share";
  const fs::path program = root.root() / "programs";
  fs::create_directories(share);
  fs::create_directories(program);
  // A new key pair is made on each run, and its public key is stored under the policy key before
  // the downloader factory is built.
  tq::UpdateKeyPair admin = tq::MakeUpdateKeyPair();
  std::string keyFile = tq::FormatPublicKeyFile(admin.publicKey);
  tq::RegKey::Create("SOFTWARE\\Policies\\TQCONF")->Set(tq::kUpdateKeyValue, tq::kRegSz, keyFile);
  const std::string bytes = "#!/bin/sh\nexit 0\n";
  std::ofstream(share / "TQMis.exe", std::ios::binary) << bytes;
  // The signature covers the hash of exactly these bytes, together with a trusted comment naming
  // the file, so any byte added later no longer matches it.
  tq::FileHash hash;
  hash.Update(bytes.data(), bytes.size());
  std::ofstream(share / "TQMis.exe.minisig") << tq::FormatSignatureFile(tq::SignFileHash(
      admin.secretKey, hash.Final(), tq::FormatTrustedComment({1'700'000'000, "TQMis.exe", true}), "test"));
  tq::WriteSetting(tq::REG_HTTPLOC, tq::Utf8Path(share));

  CallLog log;
  tq::PlatformServices services;
  services.programFolder = tq::Utf8Path(program);
  services.downloaders = tq::MakeDownloaderFactory({.updateKey = [] { return tq::ReadUpdateKey(); }});
  auto launcher = std::make_unique<RecordingLauncher>(log);
  RecordingLauncher* starts = launcher.get();
  services.launcher = std::move(launcher);

  EXPECT_TRUE(tq::FetchComponent(services, "TQMis.exe", 0, true, "1"));
  ASSERT_EQ(starts->starts.size(), 1u);

  // Appending makes the installed copy differ from the signed bytes while keeping its name.
  std::ofstream(program / "TQMis.exe", std::ios::app) << "echo planted\n";
  // The reachable location goes first, because its round restores the signed file and the
  // unreachable round depends on planting again afterwards.
  for (const std::string& location : {tq::Utf8Path(share), std::string("http://127.0.0.1:9/none")}) {
    SCOPED_TRACE(location);
    tq::WriteSetting(tq::REG_HTTPLOC, location);
    // The copy's time is set one hour after the share's, so a comparison by time alone would leave
    // it in place, and only the check before the start can catch the change.
    const std::filesystem::file_time_type later = fs::last_write_time(share / "TQMis.exe") + std::chrono::hours(1);
    fs::last_write_time(program / "TQMis.exe", later);  // looks current to the download location
    bool refused = false;
    try {
      tq::FetchComponent(services, "TQMis.exe", 0, true, "1");
    } catch (const tq::SignatureError& e) {
      refused = true;
      EXPECT_NE(std::string(e.what()).find("TQMis.exe"), std::string::npos) << e.what();
    }
    if (location == tq::Utf8Path(share)) {
      // Reachable: the signed file is fetched again in full and starts.
      EXPECT_FALSE(refused);
      EXPECT_EQ(starts->starts.size(), 2u);
      // The reachable round put the signed bytes back, so the file is changed again before the
      // unreachable round.
      std::ofstream(program / "TQMis.exe", std::ios::app) << "echo planted again\n";
    } else {
      // With the location out of reach, the changed copy is refused with a SignatureError naming
      // the file, and the start count stays at the 2 from the earlier rounds.
      EXPECT_TRUE(refused);
      EXPECT_EQ(starts->starts.size(), 2u) << "a changed program started";
    }
  }
}

}  // namespace
