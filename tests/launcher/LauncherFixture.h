#pragma once
// A launcher on a machine of its own: a temporary machine root with a connection file, a program
// folder, a download location served over loopback HTTP, the real downloader, fetch and
// launcher, and small stand-ins for the process list and window activation (so the name rule
// sees only the processes a test puts there).
#include <httplib.h>

#include <QApplication>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LauncherTestSupport.h"
#include "database/RunState.h"
#include "platform/Downloader.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessLauncher.h"
#include "platform/linux/DesktopBrowser.h"
#include "settings/Settings.h"
#include "shell/frmMain.h"
#include "support/ConnectionFileWriter.h"
#include "support/RecordingMessageBoxes.h"
#include "support/TempMachineRoot.h"

namespace launchertest {

// The process list a test sets up; records what is ended, in order.
class ListedProcesses : public tq::ProcessTable {
 public:
  std::vector<tq::ProcessEntry> Snapshot() override { return listed; }
  void Terminate(const std::vector<tq::ProcessEntry>& processes) override {
    for (const auto& p : processes) {
      terminated.push_back(p.exeName);
      if (onTerminate) onTerminate(p);
    }
  }
  std::vector<tq::ProcessEntry> listed;
  std::vector<std::string> terminated;
  std::function<void(const tq::ProcessEntry&)> onTerminate;
};

class RecordingActivator : public tq::WindowActivator {
 public:
  bool Activate(tq::ProcessId pid) override {
    activated.push_back(pid);
    return true;
  }
  std::vector<tq::ProcessId> activated;
};

// A download location on 127.0.0.1 serving files from memory, counting requests per path.
class LoopbackLocation {
 public:
  LoopbackLocation() {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_[req.matches[1]];
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    // The socket listens from the bind on: requests made before the loop runs wait in the queue.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackLocation() {
    server_.stop();
    thread_.join();
  }
  void Serve(const std::string& name, std::string content) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[name] = std::move(content);
  }
  int Requests(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_[name];
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> requests_;
};

struct LauncherMachine {
  LauncherMachine() {
    record.server = "dbhost01";
    record.login = "tqapp";
    record.password = "pw1234";
    record.database = "TQSUITE";
    tqtest::WriteConnectionFile(record);
    tq::WriteSetting(tq::REG_HTTPLOC, location.Url());
    programFolder = folder.path() / "programs";
    std::filesystem::create_directories(programFolder);

    services.messages = std::unique_ptr<tq::MessageBoxService>(boxes = new RecordingMessageBoxes);
    services.launcher = tq::MakeProcessLauncher();
    services.downloaders = tq::MakeDownloaderFactory(
        {.connectTimeoutSec = 5, .lowSpeedTimeSec = 5, .totalTimeoutSec = 30, .updateKey = [] {
           return tq::ReadUpdateKey();
         }});
    services.processes = std::unique_ptr<tq::ProcessTable>(processes = new ListedProcesses);
    services.windows = std::unique_ptr<tq::WindowActivator>(windows = new RecordingActivator);
    services.programFolder = programFolder.string();
    services.executablePath = (programFolder / "TQMAIN").string();
    run.CurrentUserCode = "hong";
    run.CurrentUserName = "홍길동";
  }

  TempMachineRoot root;
  TempFolder folder;
  LoopbackLocation location;
  tqtest::ConnectionRecord record;
  std::filesystem::path programFolder;
  tq::PlatformServices services;
  RecordingMessageBoxes* boxes = nullptr;
  ListedProcesses* processes = nullptr;
  RecordingActivator* windows = nullptr;
  tq::RunState run;
};

// Pumps Qt's events while waiting.
inline bool WaitWithEvents(const std::function<bool()>& done,
                           std::chrono::milliseconds within = std::chrono::seconds(10)) {
  return WaitUntil(done, within, [] {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Outside an event loop, objects handed to deleteLater go only when asked for.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  });
}

}  // namespace launchertest
