#pragma once
// A download server on 127.0.0.1 for the downloader's tests and benchmark: serves files under
// /dl/ (or a folder given, as typed: blanks and Hangul too) with Last-Modified and
// If-Modified-Since, and misbehaves on request. The files are held in memory (Put), or read from a
// folder on disk as they are when asked (FolderUpdateServer, which the Windows tests reach).
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "startup/DownloadFault.h"

class UpdateServer {
 public:
  using Fault = DownloadFault;
  struct File {
    std::string content;
    std::time_t modified = 0;
    Fault fault = Fault::None;
  };
  // Where the files come from: the file for a name under the folder, or none (404).
  using Lookup = std::function<std::optional<File>(const std::string& name)>;
  // Told of every request under the folder, with the status it was answered and the client's
  // port (one per connection).
  using Served = std::function<void(const std::string& name, int status, int clientPort)>;

  explicit UpdateServer(std::string folder = "/dl") : UpdateServer(std::move(folder), nullptr, nullptr) {}
  UpdateServer(std::string folder, Lookup lookup, Served served)
      : folder_(std::move(folder)), lookup_(std::move(lookup)), served_(std::move(served)) {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string prefix = folder_ + "/";
      if (req.path.compare(0, prefix.size(), prefix) != 0 || req.path.size() == prefix.size()) {
        res.status = 404;
        return;
      }
      const std::string name = req.path.substr(prefix.size());
      Serve(req, res, name);
      if (served_) served_(name, res.status == -1 ? 200 : res.status, req.remote_port);
    });
    // (The library's default closes a kept connection after its fifth request.)
    server_.set_keep_alive_max_count(100);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~UpdateServer() {
    running_ = false;
    server_.stop();
    thread_.join();
  }

  void Put(const std::string& name, const std::string& content, std::time_t modified) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[name] = {content, modified, Fault::None};
  }
  void Remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(name);
  }
  void SetFault(const std::string& name, Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[name].fault = fault;
  }

  std::string Location() const { return "http://127.0.0.1:" + std::to_string(port_) + folder_; }
  int port() const { return port_; }
  int requests() const { return requests_; }
  int requestsFor(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return perName_[name];
  }
  int notModified() const { return notModified_; }
  // How many connections the requests so far came over.
  int connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(clientPorts_.size());
  }
  std::string lastPath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPath_;
  }

  static std::string HttpDate(std::time_t t) {
    char buf[64];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
  }

 private:
  // A path as it stands in an address: everything but unreserved characters and "/" encoded.
  static std::string EncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
      if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }

  static std::time_t ParseHttpDate(const std::string& text) {
    std::tm tm{};
    if (!strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) return -1;
    return timegm(&tm);
  }

  void Serve(const httplib::Request& req, httplib::Response& res, const std::string& name) {
    ++requests_;
    File file;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastPath_ = req.path;
      ++perName_[name];
      clientPorts_.insert(req.remote_port);
      if (!lookup_) {
        auto it = files_.find(name);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        file = it->second;
      }
    }
    if (lookup_) {
      std::optional<File> found = lookup_(name);
      if (!found) {
        res.status = 404;
        return;
      }
      file = std::move(*found);
    }
    switch (file.fault) {
      case Fault::NotFound:
        res.status = 404;
        return;
      case Fault::ServerError:
        res.status = 500;
        res.set_content("trouble", "text/plain");
        return;
      case Fault::CutShort: {
        // Promise the whole length, send half, then drop the connection.
        auto body = std::make_shared<std::string>(file.content);
        res.set_header("Last-Modified", HttpDate(file.modified));
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](size_t, size_t, httplib::DataSink& sink) {
                                   sink.write(body->data(), body->size() / 2);
                                   return false;
                                 });
        return;
      }
      case Fault::Endless: {
        res.set_header("Last-Modified", HttpDate(file.modified));
        res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
          static const std::string chunk(64 * 1024, 'e');
          return running_ && sink.write(chunk.data(), chunk.size());
        });
        return;
      }
      case Fault::Drip: {
        auto body = std::make_shared<std::string>(file.content);
        res.set_header("Last-Modified", HttpDate(file.modified));
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                   return running_ && sink.write(body->data() + offset, 1);
                                 });
        return;
      }
      case Fault::Moved:
        res.set_redirect(EncodePath(req.path + ".moved"), 302);
        return;
      case Fault::None:
        break;
    }
    if (req.has_header("If-Modified-Since")) {
      std::time_t since = ParseHttpDate(req.get_header_value("If-Modified-Since"));
      if (since >= 0 && file.modified <= since) {
        ++notModified_;
        res.status = 304;
        return;
      }
    }
    res.set_header("Last-Modified", HttpDate(file.modified));
    res.set_content(file.content, "application/octet-stream");
  }

  std::string folder_;
  Lookup lookup_;
  Served served_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, int> perName_;
  std::set<int> clientPorts_;  // one per connection a client opened
  std::string lastPath_;
  std::atomic<int> requests_{0};
  std::atomic<int> notModified_{0};
};

// A port that accepts connections and never answers; it counts the connections it took.
class SilentServer {
 public:
  explicit SilentServer(std::function<void()> onAccept = nullptr) : onAccept_(std::move(onAccept)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        held_.push_back(c);  // open and unanswered until the end
        ++accepted_;
        if (onAccept_) onAccept_();
      }
    });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  std::string Location() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dl"; }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  std::function<void()> onAccept_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
};

// Serves a folder as it is on disk: "/T/PATH" is ROOT/T/PATH, with its time as Last-Modified. The
// first folder T is a test's own; a fault for T/DIR/NAME is named in T/DIR/.NAME.fault (a fault
// without the file serves an empty body, as UpdateServer::SetFault does), and every request is
// logged in T/.requests ("STATUS CLIENT-PORT /PATH"). Names that begin with a dot are never served.
class FolderUpdateServer {
 public:
  explicit FolderUpdateServer(std::filesystem::path root)
      : root_(std::move(root)),
        server_(
            "", [this](const std::string& name) { return Find(name); },
            [this](const std::string& name, int status, int clientPort) { Log(name, status, clientPort); }) {}
  int port() const { return server_.port(); }
  const std::filesystem::path& root() const { return root_; }

 private:
  static bool Usable(const std::string& name) {
    std::stringstream parts(name);
    std::string part;
    int count = 0;
    while (std::getline(parts, part, '/')) {
      if (part.empty() || part.front() == '.') return false;
      ++count;
    }
    return count >= 2;  // a test folder and a file in it
  }

  std::optional<UpdateServer::File> Find(const std::string& name) const {
    if (!Usable(name)) return std::nullopt;
    const std::filesystem::path path = root_ / name;
    const std::filesystem::path faultFile = path.parent_path() / FaultFileName(path.filename().string());
    UpdateServer::File file;
    std::ifstream fault(faultFile);
    std::string word;
    const bool faulty = fault && std::getline(fault, word);
    if (faulty) file.fault = FaultOfWord(word);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream body;
      body << in.rdbuf();
      file.content = body.str();
      file.modified = st.st_mtim.tv_sec;
    } else if (!faulty) {
      return std::nullopt;
    }
    return file;
  }

  void Log(const std::string& name, int status, int clientPort) const {
    const size_t slash = name.find('/');
    if (slash == std::string::npos || slash == 0 || name.front() == '.') return;
    const std::string line = std::to_string(status) + " " + std::to_string(clientPort) + " " + name.substr(slash) + "\n";
    const int fd =
        ::open((root_ / name.substr(0, slash) / kRequestLog).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }

  std::filesystem::path root_;
  UpdateServer server_;
};
