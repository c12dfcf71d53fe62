#pragma once
// The downloader's test fixture, the same on both platforms: a destination folder of its own, the
// download server (DownloadServer.h), and a factory with short waits whose update key the test
// sets as the administrator's layer would give it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Downloader.h"
#include "startup/DownloadServer.h"
#include "startup/DownloadTestSupport.h"

namespace dltest {

class DownloaderTest : public ::testing::Test {
 protected:
  struct Result {
    bool ready = false;
    bool updated = false;
  };

  Result Fetch(const std::string& location, const std::string& name, const fs::path& folder) {
    auto downloader = factory_->Create();
    Result r;
    r.ready = downloader->DownloadFile(location, tq::Utf8Path(folder), name);
    r.updated = downloader->WasUpdated();
    return r;
  }
  Result Fetch(const std::string& location, const std::string& name) { return Fetch(location, name, dest_); }

  // Anything in the folder besides the files the test put there (left-over partial files).
  std::vector<std::string> Leftovers(const fs::path& folder) const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder))
      if (tq::Utf8Path(e.path().filename()).front() == '.') names.push_back(tq::Utf8Path(e.path().filename()));
    return names;
  }
  std::vector<std::string> Leftovers() const { return Leftovers(dest_); }

  TempFolder destination_{"tqdest-"};
  DownloadServer server_;
  fs::path dest_ = destination_.path;
  // REG_UPDATEKEY as the administrator's layer gives it: empty when none is provisioned, nullopt
  // when it cannot be read.
  std::optional<std::string> updateKey_ = std::string();
  int keyReads_ = 0;  // how often the factory asked for the key
  std::unique_ptr<tq::DownloaderFactory> factory_ =
      tq::MakeDownloaderFactory({.connectTimeoutSec = 2,
                                 .lowSpeedTimeSec = 1,
                                 .totalTimeoutSec = 30,
                                 .maxFileBytes = 4 << 20,
                                 .updateKey = [this] {
                                   ++keyReads_;
                                   return updateKey_;
                                 }});
};

class SignedDownloadTest : public DownloaderTest {
 protected:
  void SetUp() override { updateKey_ = admin_.KeyText(); }

  // A component on the server, signed as the administrator signs it.
  void Serve(const std::string& name, const std::string& content, std::time_t modified, std::time_t signedAt = kNew) {
    server_.Put(name, content, modified);
    server_.Put(name + ".minisig", admin_.Sign(content, name, signedAt), modified);
  }
  // An installed copy with its kept signature, as an earlier fetch left it.
  void Install(const std::string& name, const std::string& content, std::time_t signedAt = kOld) {
    Write(dest_ / U8(name), content, kOld);
    Write(dest_ / U8(name + ".minisig"), admin_.Sign(content, name, signedAt), kOld);
  }
  void VerifyBeforeStart(const std::string& name) { factory_->VerifyBeforeStart(tq::Utf8Path(dest_ / U8(name))); }

  Signer admin_;
};

}  // namespace dltest
