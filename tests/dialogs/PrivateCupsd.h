#pragma once
// A print server of the test's own: cupsd with its configuration, spool, state and logs in a
// temporary folder, listening on a free loopback port, with queues added through lpadmin.
// The test's process is pointed at it (CUPS_SERVER), and at a private client configuration and
// home so the machine's own lpoptions never leak in. Stopped by its PID.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dialogs_test {

// A loopback port that nothing listens on at the moment of asking.
inline int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Starts a program with an argument vector and the current environment; output goes to
// `logFile`. Returns the PID.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& logFile) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// Like Spawn, but the child is ended (SIGTERM) when the test process ends in any way, a crash
// or an abort included, so a failed test never leaves a print server behind.
inline pid_t SpawnTiedToThisProcess(const std::vector<std::string>& args, const std::string& logFile) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) throw std::runtime_error("cannot open " + logFile);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(out);
  ::close(in);
  if (pid < 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

inline int RunToEnd(const std::vector<std::string>& args, const std::string& logFile) {
  const pid_t pid = Spawn(args, logFile);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrivateCupsd {
 public:
  static bool Available() {
    return std::filesystem::exists("/usr/sbin/cupsd") && std::filesystem::exists("/usr/sbin/lpadmin");
  }

  PrivateCupsd() {
    std::string templ = (std::filesystem::temp_directory_path() / "tqcupsd-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    dir_ = templ;
    for (const char* sub : {"spool/tmp", "cache", "state", "log", "client", "home/.cups"})
      std::filesystem::create_directories(dir_ / sub);
    port_ = FreeLoopbackPort();
    const std::string d = dir_.string();
    {
      std::ofstream files(dir_ / "cups-files.conf");
      files << "User lp\nGroup lp\nSystemGroup root\n"
            << "ServerRoot " << d << "\nRequestRoot " << d << "/spool\nTempDir " << d << "/spool/tmp\n"
            << "CacheDir " << d << "/cache\nStateDir " << d << "/state\n"
            << "AccessLog " << d << "/log/access_log\nErrorLog " << d << "/log/error_log\n"
            << "PageLog " << d << "/log/page_log\nFileDevice Yes\n";
    }
    {
      // Anyone on loopback may administer it: lpadmin runs without credentials.
      std::ofstream conf(dir_ / "cupsd.conf");
      conf << "Listen 127.0.0.1:" << port_ << "\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
           << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    }
    PointClientsHere();
    pid_ =
        Spawn({"/usr/sbin/cupsd", "-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"}, d + "/log/cupsd.out");

    // Ready once it accepts connections; a cupsd that ended early (bad configuration) or never
    // listens fails the fixture instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Accepts(port_)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("cupsd ended at start; see " + d + "/log");
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("cupsd does not listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ~PrivateCupsd() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // lpadmin -p NAME -E -v URI -m MODEL, against this server.
  // The three queues both dialog suites list, added out of order and in mixed case: the list
  // must not depend on either.
  void AddSampleQueues() {
    AddQueue("zeta", "file:///dev/null", "raw");
    AddQueue("Alpha", "socket://127.0.0.1:9101", "drv:///sample.drv/generic.ppd");
    AddQueue("mid", "socket://127.0.0.1:9102", "drv:///sample.drv/generpcl.ppd");
  }

  void AddQueue(const std::string& name, const std::string& uri, const std::string& model) {
    PointClientsHere();
    const int rc =
        RunToEnd({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", uri, "-m", model}, (dir_ / "log/lpadmin.out").string());
    if (rc != 0) throw std::runtime_error("lpadmin failed for " + name);
  }

  // The client's saved options (where instances live), in the private client folder.
  void WriteClientOptions(const std::string& text) {
    std::ofstream(dir_ / "home/.cups/lpoptions", std::ios::trunc) << text;
  }

  // The client environment of this process: this server, a private client configuration
  // folder and a private home.
  void PointClientsHere() const {
    ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    ::setenv("CUPS_SERVERROOT", (dir_ / "client").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }

  int Port() const { return port_; }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace dialogs_test
