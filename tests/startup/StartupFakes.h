#pragma once
// Stand-ins for the downloader and the launcher where a test must see exactly what was asked of
// them, in order. One shared log records every call of both.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Downloader.h"
#include "platform/Paths.h"
#include "platform/ProcessLauncher.h"

struct CallLog {
  std::vector<std::string> events;
};

// Answers DownloadFile with `ready` and WasUpdated with true for the names in `updated`.
// Throws `failWith` for a name in `failing`. The check before a start is logged and throws what
// `refuseStart` holds for the path's file name.
class ScriptedDownloaders : public tq::DownloaderFactory {
 public:
  struct Call {
    int instance;
    std::string location, folder, fileName;
  };
  explicit ScriptedDownloaders(CallLog& log) : log_(log) {}

  std::unique_ptr<tq::DownloaderComponent> Create() override { return std::make_unique<Component>(*this, ++instances); }
  void ForgetUnreachableLocations() override { log_.events.push_back("forget unreachable"); }
  void VerifyBeforeStart(const std::string& path) override {
    log_.events.push_back("verify [" + path + "]");
    const std::string name = path.substr(path.find_last_of(std::string("/") + tq::kPathSeparator) + 1);
    if (auto it = refuseStart.find(name); it != refuseStart.end()) it->second();
  }

  std::set<std::string> updated;
  std::set<std::string> notReady;
  std::map<std::string, std::function<void()>> failing;
  std::map<std::string, std::function<void()>> refuseStart;
  std::vector<Call> calls;
  int instances = 0;

 private:
  class Component : public tq::DownloaderComponent {
   public:
    Component(ScriptedDownloaders& owner, int id) : owner_(owner), id_(id) {}
    bool DownloadFile(const std::string& location, const std::string& folder, const std::string& fileName) override {
      owner_.calls.push_back({id_, location, folder, fileName});
      owner_.log_.events.push_back("download " + fileName);
      if (auto it = owner_.failing.find(fileName); it != owner_.failing.end()) it->second();
      last_ = fileName;
      return !owner_.notReady.count(fileName);
    }
    bool WasUpdated() override {
      owner_.log_.events.push_back("updated? " + last_);
      return owner_.updated.count(last_) > 0;
    }

   private:
    ScriptedDownloaders& owner_;
    int id_;
    std::string last_;
  };
  CallLog& log_;
};

class RecordingLauncher : public tq::ProcessLauncher {
 public:
  explicit RecordingLauncher(CallLog& log) : log_(log) {}
  void Start(const std::vector<std::string>& argv, tq::WindowStyle style) override {
    starts.push_back({argv, style});
    std::string line = "start";
    for (const auto& a : argv) line += " [" + a + "]";
    log_.events.push_back(line);
    if (fail) throw tq::StartError("cannot start " + argv.front());
  }
  struct Start_ {
    std::vector<std::string> argv;
    tq::WindowStyle style;
  };
  std::vector<Start_> starts;
  bool fail = false;

 private:
  CallLog& log_;
};
