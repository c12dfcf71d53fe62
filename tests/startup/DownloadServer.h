#pragma once
// The download server the downloader's tests talk to, the same on both platforms: a folder served
// over HTTP on 127.0.0.1 by FolderUpdateServer (UpdateServer.h), with Last-Modified from the
// files' times, If-Modified-Since, faults per file and a log of the requests. On Linux the server
// runs in the test's process; on Windows the tests under Wine reach the Linux-side fixture
// "downloads" (cmake/TqWindowsFixtures.cmake) and write its folder through drive Z:.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#endif

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "startup/DownloadFault.h"
#include "startup/DownloadTestSupport.h"
#ifndef _WIN32
#include "startup/UntrustedHttpsServer.h"
#include "startup/UpdateServer.h"
#endif

namespace dltest {

#ifdef _WIN32
// The fixture's files, named as the Linux side names them, seen through drive Z:.
inline fs::path FixturePath(const std::string& name) {
  const char* dir = std::getenv("TQ_FIXTURE_DIR");
  if (!dir || dir[0] != '/') throw std::runtime_error("TQ_FIXTURE_DIR is not the Linux side's folder");
  std::string path = std::string("Z:") + dir + "/" + name;
  for (char& c : path)
    if (c == '/') c = '\\';
  return U8(path);
}

inline int NumberIn(const fs::path& file) {
  std::ifstream in(file);
  int n = 0;
  if (!(in >> n)) throw std::runtime_error("no number in " + file.string() + ": is the fixture running?");
  return n;
}

inline int LinesIn(const fs::path& file) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}
#endif

class DownloadServer {
 public:
  using Fault = DownloadFault;

  // Serves the files put under `folder` (as typed: blanks and Hangul too) at Location().
  explicit DownloadServer(std::string folder = "/dl") : folder_(std::move(folder)) {
#ifdef _WIN32
    const fs::path root = FixturePath("downloads");
    port_ = NumberIn(FixturePath("downloads.port"));
    std::random_device random;
    testName_ = "t" + std::to_string(random()) + std::to_string(random() % 100000);
#else
    server_ = std::make_unique<FolderUpdateServer>(root_.path);
    const fs::path& root = root_.path;
    port_ = server_->port();
    testName_ = "t";
#endif
    test_ = root / testName_;
    files_ = test_ / U8(folder_.substr(1));
    fs::create_directories(files_);
  }
  ~DownloadServer() {
    std::error_code ec;
    fs::remove_all(test_, ec);
  }
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  std::string Location() const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + testName_ + folder_; }

  void Put(const std::string& name, const std::string& content, std::time_t modified) {
    Write(files_ / U8(name), content, modified);
    SetFault(name, Fault::None);
  }
  void Remove(const std::string& name) {
    std::error_code ec;
    fs::remove(files_ / U8(name), ec);
    SetFault(name, Fault::None);
  }
  void SetFault(const std::string& name, Fault fault) {
    const fs::path sidecar = files_ / U8(FaultFileName(name));
    std::error_code ec;
    if (fault == Fault::None)
      fs::remove(sidecar, ec);
    else
      std::ofstream(sidecar, std::ios::trunc) << FaultWord(fault) << "\n";
  }

  // What the server was asked, from its log.
  int requests() const { return static_cast<int>(Log().size()); }
  int requestsFor(const std::string& name) const {
    int n = 0;
    for (const Logged& l : Log()) n += l.path == folder_ + "/" + name;
    return n;
  }
  int notModified() const {
    int n = 0;
    for (const Logged& l : Log()) n += l.status == 304;
    return n;
  }
  std::string lastPath() const {
    const auto log = Log();
    return log.empty() ? std::string() : log.back().path;
  }
  // How many connections the requests so far came over (each has its own client port).
  int connections() const {
    std::set<int> ports;
    for (const Logged& l : Log()) ports.insert(l.clientPort);
    return static_cast<int>(ports.size());
  }

 private:
  struct Logged {
    int status = 0;
    int clientPort = 0;
    std::string path;
  };
  // The log's lines: "STATUS CLIENT-PORT /PATH" (the path may hold blanks).
  std::vector<Logged> Log() const {
    std::vector<Logged> lines;
    std::ifstream in(test_ / kRequestLog, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      const size_t first = line.find(' ');
      const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
      if (second == std::string::npos) continue;
      lines.push_back({std::atoi(line.substr(0, first).c_str()), std::atoi(line.substr(first + 1, second).c_str()),
                       line.substr(second + 1)});
    }
    return lines;
  }

#ifndef _WIN32
  TempFolder root_{"tqserver-"};
  std::unique_ptr<FolderUpdateServer> server_;
#endif
  std::string folder_;
  int port_ = 0;
  std::string testName_;
  fs::path test_;   // the test's own folder in the served root
  fs::path files_;  // where the files under `folder` are
};

// A port that accepts connections and never answers, and how many it took since this was made.
class SilentLocation {
 public:
#ifdef _WIN32
  SilentLocation() : port_(NumberIn(FixturePath("downloads\\" + std::string(kSilentPortFile)))), before_(Accepted()) {}
  int accepted() const { return Accepted() - before_; }
#else
  int accepted() const { return server_.accepted(); }
#endif
  std::string Location() const { return "http://127.0.0.1:" + std::to_string(port()) + "/dl"; }

 private:
#ifdef _WIN32
  int port() const { return port_; }
  static int Accepted() { return LinesIn(FixturePath("downloads\\" + std::string(kSilentAcceptsFile))); }
  int port_;
  int before_;
#else
  int port() const { return server_.port(); }
  SilentServer server_;
#endif
};

// An https location whose certificate no authority vouches for.
class UntrustedHttpsLocation {
 public:
#ifdef _WIN32
  UntrustedHttpsLocation() : port_(NumberIn(FixturePath("downloads\\" + std::string(kUntrustedHttpsPortFile)))) {}
#else
  UntrustedHttpsLocation() : port_(server_.port()) {}
#endif
  std::string Location() const { return "https://127.0.0.1:" + std::to_string(port_) + "/dl"; }

 private:
#ifndef _WIN32
  UntrustedHttpsServer server_;
#endif
  int port_;
};

// A location on a loopback port nobody listens on (bound and released again): refused at once.
inline std::string RefusingLocation() {
  int port = 0;
#ifdef _WIN32
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::closesocket(s);
  ::WSACleanup();
#else
  {
    UpdateServer gone;  // a port that was just closed refuses connections
    port = gone.port();
  }
#endif
  return "http://127.0.0.1:" + std::to_string(port) + "/dl";
}

}  // namespace dltest
