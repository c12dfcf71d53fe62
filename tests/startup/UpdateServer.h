#pragma once
// A download server on 127.0.0.1 for the downloader's tests and benchmark: serves files under
// /dl/ (or a folder given, as typed: blanks and Hangul too) with Last-Modified and
// If-Modified-Since, and misbehaves on request.
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UpdateServer {
 public:
  // Endless: a body without a length that never ends. Drip: the whole body with its length, one
  // byte every 200 ms.
  enum class Fault { None, NotFound, ServerError, CutShort, Endless, Drip };

  explicit UpdateServer(std::string folder = "/dl") : folder_(std::move(folder)) {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string prefix = folder_ + "/";
      if (req.path.compare(0, prefix.size(), prefix) != 0 || req.path.size() == prefix.size()) {
        res.status = 404;
        return;
      }
      Serve(req, res, req.path.substr(prefix.size()));
    });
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
  int requests() const { return requests_; }
  int requestsFor(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return perName_[name];
  }
  int notModified() const { return notModified_; }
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
  struct File {
    std::string content;
    std::time_t modified = 0;
    Fault fault = Fault::None;
  };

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
      auto it = files_.find(name);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      file = it->second;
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
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, int> perName_;
  std::string lastPath_;
  std::atomic<int> requests_{0};
  std::atomic<int> notModified_{0};
};

// A port that accepts connections and never answers; it counts the connections it took.
class SilentServer {
 public:
  SilentServer() {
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
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
};
