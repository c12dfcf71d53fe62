#pragma once
// A machine of its own with a database server to talk to: a temporary machine root, the SQL
// Server stand-in on a free loopback port with the suite's schema and seed data, and a
// connection file in the root's system folder pointing at it. Plain C++ (no test framework),
// so benchmarks and any test can hold one; it throws std::runtime_error when it cannot be set up.
//
//   StandinFixture db;                      // root + server + connection file
//   tq::RunState run; RecordingMessageBoxes boxes;
//   tq::OpenDatabase(run, boxes);           // opens against the stand-in
//   db.server().QuerySql("SELECT ...");     // what the server holds now
//
// Include it as "support/StandinFixture.h"; link tq_standin and tq_database (or tq_settings).
#include <memory>
#include <stdexcept>
#include <string>

#include "ConnectionFileWriter.h"
#include "TempMachineRoot.h"

#ifdef _WIN32
#include "RemoteStandin.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "StandinServer.h"
#endif

namespace tqtest {

#ifdef _WIN32
// Under Wine the stand-in runs on the Linux side (tqstandin-pool); the fixture asks for one.
using StandinServer = RemoteStandinServer;
#else
using StandinServer = tq::standin::Server;

// A loopback port nobody listens on (bound, read and released again).
inline int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}
#endif

class StandinFixture {
 public:
  struct Config {
    std::string login = "tqapp";
    std::string password = "Tq!2024pw";
    std::string database = "TQSUITE";
    bool seed = true;                 // the seed data (users admin, hong, kimcs, leeyh, nopw; TCF03 '01')
    bool silent = false;              // a server that accepts and never answers
    bool writeConnectionFile = true;  // a connection file pointing at the server
  };

  StandinFixture() : StandinFixture(Config{}) {}
  explicit StandinFixture(Config config) : config_(std::move(config)) {
#ifdef _WIN32
    server_ = std::make_unique<StandinServer>(config_.login, config_.password, config_.database, config_.seed,
                                              config_.silent);
#else
    const std::string dbFile = (root_.root() / "standin.sqlite").string();
    tq::standin::CreateDatabase(dbFile, config_.seed);
    tq::standin::Options o;
    o.dbFile = dbFile;
    o.login = config_.login;
    o.password = config_.password;
    o.database = config_.database;
    o.silent = config_.silent;
    server_ = std::make_unique<StandinServer>(o);
#endif
    if (config_.writeConnectionFile) WriteConnectionFile();
  }

  // Points the connection file at the stand-in with its own login.
  void WriteConnectionFile() { tqtest::WriteConnectionFile(Record()); }
  // The record WriteConnectionFile() writes; change a field and write it to point elsewhere.
  ConnectionRecord Record() const {
    return ConnectionRecord{"1", ServerName(), config_.login, config_.password, config_.database};
  }
  void RemoveConnectionFile() { tqtest::RemoveConnectionFile(); }

  // "127.0.0.1,<port>": the form the connection file holds.
  std::string ServerName() const { return "127.0.0.1," + std::to_string(server_->Port()); }
  int Port() const { return server_->Port(); }
  const Config& config() const { return config_; }
  StandinServer& server() { return *server_; }
  TempMachineRoot& root() { return root_; }

 private:
  Config config_;
  TempMachineRoot root_;
  std::unique_ptr<StandinServer> server_;
};

}  // namespace tqtest
