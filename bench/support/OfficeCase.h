#pragma once
// The office case for the benchmarks that run the whole program: a download location on a
// loopback server holding the suite's components and the start-up picture, every local copy
// already current (same bytes, same time), so the start-up pass asks four times, is answered
// "not modified" four times, and hands over to the login. Without it the location is left empty.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/MachineRoot.h"
#include "settings/Settings.h"
#include "startup/UpdatePass.h"
#include "startup/UpdateServer.h"

namespace bench {

class OfficeCase {
 public:
  // With `office` false only the empty location is stored.
  explicit OfficeCase(bool office) {
    namespace fs = std::filesystem;
    fs::create_directories(tq::MachineProgramFolder());
    if (!office) {
      tq::WriteSetting(tq::REG_HTTPLOC, "");
      return;
    }
    server_ = std::make_unique<UpdateServer>();
    auto put = [this](std::string_view name, const std::string& folder) {
      const std::string content(200 * 1024, 'x');
      server_->Put(std::string(name), content, kServerTime);
      const std::string path = folder + "/" + std::string(name);
      std::ofstream(path, std::ios::binary) << content;
      timespec times[2] = {{kServerTime, 0}, {kServerTime, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    for (std::string_view name : tq::kComponentFiles) put(name, tq::SystemDirectory());
    put(tq::kStartupPicture, tq::MachineProgramFolder());
    tq::WriteSetting(tq::REG_HTTPLOC, server_->Location());
  }
  // How many requests were answered "not modified" so far (0 without a server).
  int notModified() const { return server_ ? server_->notModified() : 0; }
  int requests() const { return server_ ? server_->requests() : 0; }

 private:
  static constexpr std::time_t kServerTime = 1'600'000'000;
  std::unique_ptr<UpdateServer> server_;
};

}  // namespace bench
