#pragma once
// A launcher on a machine of its own: a temporary machine root with a connection file, a program
// folder, a download location served over loopback HTTP, the real downloader, fetch and
// launcher, and small stand-ins for the process list and window activation (so the name rule
// sees only the processes a test puts there).
#ifdef _WIN32
#include <ctime>

#include "startup/DownloadServer.h"
#else
#include <httplib.h>
#endif

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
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
#include "platform/WebBrowser.h"
#include "settings/Settings.h"
#include "shell/frmMain.h"
#include "support/ConnectionFileWriter.h"
#include "support/RecordingMessageBoxes.h"
#include "support/TempMachineRoot.h"

#ifndef _WIN32
#include "platform/linux/DesktopBrowser.h"
#endif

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

#ifdef _WIN32
// A download location on 127.0.0.1, counting requests per path: under Wine the download server of
// the Linux side (the fixture "downloads", tests/startup/DownloadServer.h), a folder of its own in it.
class LoopbackLocation {
 public:
  void Serve(const std::string& name, const std::string& content) { server_.Put(name, content, std::time(nullptr)); }
  int Requests(const std::string& name) { return server_.requestsFor(name); }
  std::string Url() const { return server_.Location() + "/"; }

 private:
  dltest::DownloadServer server_;
};
#else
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
#endif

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

#ifdef _WIN32
  // (the recording stand-in's file is told through this process's environment: RecorderProgram)
  ~LauncherMachine() { ::SetEnvironmentVariableW(L"TQ_STANDIN_RECORD", nullptr); }
#endif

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

// The homepage's browser in these tests, which opens addresses or finds it cannot. On Linux the
// desktop's opener road, with a program in `folder` in place of xdg-open (one that records its
// arguments, or one that ends with xdg-open's "no browser" code). On Windows the shell opens
// addresses (shellcore_shell_browser tests that road with a scheme of its own: an http address
// would start the prefix's real browser); here a stand-in for it records the addresses and says
// afterwards, on a thread of its own, whether it could open them.
#ifdef _WIN32
class RecordingBrowser : public tq::WebBrowser {
 public:
  RecordingBrowser(std::filesystem::path record, bool opens) : record_(std::move(record)), opens_(opens) {}
  void Open(const std::string& url, std::function<void(bool cannotOpen)> ended) override {
    std::ofstream(record_, std::ios::app) << url << "\n";
    if (ended) std::thread([ended, cannot = !opens_] { ended(cannot); }).detach();
  }

 private:
  std::filesystem::path record_;
  bool opens_;
};
#endif

inline std::unique_ptr<tq::WebBrowser> TestBrowser(const std::filesystem::path& folder, bool opens = true) {
#ifdef _WIN32
  return std::make_unique<RecordingBrowser>(folder / "browser.args", opens);
#else
  const auto program = folder / (opens ? "browser" : "xdg-open");
  WriteExecutable(program, opens ? RecorderProgram(folder / "browser.args") : "#!/bin/sh\nexit 3\n");
  return tq::MakeDesktopBrowser(program.string());
#endif
}

// The addresses the test browser was given (waiting for the first), in order.
inline std::vector<std::string> OpenedAddresses(const std::filesystem::path& folder) {
  const auto record = folder / "browser.args";
  if (!WaitUntil([&] { return std::filesystem::exists(record); })) return {};
  auto lines = RecordedArgs(record).value_or(std::vector<std::string>{});
#ifndef _WIN32
  // The program's own path first, then its one argument; a program started otherwise shows as
  // the whole record.
  if (!lines.empty() && lines.front() == (folder / "browser").string()) lines.erase(lines.begin());
#endif
  return lines;
}

// Moves the pointer over `widget` at `pos` and waits until the move has reached the program.
// QTest moves the platform's own cursor for a widget; Wine without a display moves it silently
// (no window hears of it, nor of the mouse input a program puts in): there the move goes in
// through the window's platform window, as the windows platform hands a move on.
inline bool MovePointer(QWidget* widget, QPoint pos) {
  struct Seen : QObject {
    QPoint target;
    bool arrived = false;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseMove && static_cast<QMouseEvent*>(e)->globalPosition().toPoint() == target)
        arrived = true;
      return false;
    }
  } seen;
  seen.target = widget->mapToGlobal(pos);
  qApp->installEventFilter(&seen);
#ifdef _WIN32
  QWidget* window = widget->window();
  QTest::mouseMove(window->windowHandle(), widget->mapTo(window, pos));
#else
  QTest::mouseMove(widget, pos);
#endif
  const bool arrived = QTest::qWaitFor([&] { return seen.arrived; }, 5000);
  qApp->removeEventFilter(&seen);
  return arrived;
}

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
