#pragma once
// The SQL Server stand-in for tests that run under Wine: the stand-in itself runs on the Linux
// side, in tqstandin-pool (a CTest fixture, its port in $TQ_FIXTURE_DIR/standin.port); this
// object asks the pool for a stand-in of its own and speaks for it with the in-process server's
// interface (Port, Stop, ExecSql, QuerySql), so a test reads the same on both platforms.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PoolProtocol.h"

namespace tqtest {

namespace detail {

inline void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

inline SOCKET LoopbackSocket() {
  StartWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  return s;
}

}  // namespace detail

// A loopback port nobody listens on (bound, read and released again).
inline int UnusedLoopbackPort() {
  SOCKET s = detail::LoopbackSocket();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::closesocket(s);
    throw std::runtime_error("bind");
  }
  ::closesocket(s);
  return ntohs(a.sin_port);
}

class RemoteStandinServer {
 public:
  using Rows = std::vector<std::vector<std::optional<std::string>>>;

  RemoteStandinServer(const std::string& login, const std::string& password, const std::string& database, bool seed,
                      bool silent) {
    namespace pool = tq::standin::pool;
    const auto answer = Ask("new " + pool::Hex(login) + " " + pool::Hex(password) + " " + pool::Hex(database) + " " +
                            pool::Hex(seed ? "1" : "0") + " " + pool::Hex(silent ? "1" : "0"));
    const auto words = pool::Words(answer.front());
    id_ = *pool::Unhex(words.at(1));
    port_ = std::stoi(*pool::Unhex(words.at(2)));
  }
  ~RemoteStandinServer() {
    try {
      Ask("drop " + tq::standin::pool::Hex(id_));
    } catch (...) {
    }
  }
  RemoteStandinServer(const RemoteStandinServer&) = delete;
  RemoteStandinServer& operator=(const RemoteStandinServer&) = delete;

  int Port() const { return port_; }
  void Stop() { Ask("stop " + tq::standin::pool::Hex(id_)); }
  void ExecSql(const std::string& sql) {
    Ask("exec " + tq::standin::pool::Hex(id_) + " " + tq::standin::pool::Hex(sql));
  }
  Rows QuerySql(const std::string& sql) {
    namespace pool = tq::standin::pool;
    const auto lines = Ask("query " + pool::Hex(id_) + " " + pool::Hex(sql));
    Rows rows;
    // A result row has at least one column, so a lone "." is one empty text, not a row of none.
    for (size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::optional<std::string>> row;
      for (const auto& cell : pool::Words(lines[i])) row.push_back(cell == "-" ? std::nullopt : pool::Unhex(cell));
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  // One request to the pool; the answer's lines (the first one "ok ..."); throws on "err".
  static std::vector<std::string> Ask(const std::string& request) {
    const char* dir = std::getenv("TQ_FIXTURE_DIR");
    if (!dir) throw std::runtime_error("TQ_FIXTURE_DIR is not set: the stand-in pool runs as a CTest fixture");
    std::ifstream portFile(std::string(dir) + "/standin.port");
    int poolPort = 0;
    if (!(portFile >> poolPort)) throw std::runtime_error("the stand-in pool is not running (no standin.port)");

    SOCKET s = detail::LoopbackSocket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(poolPort));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::closesocket(s);
      throw std::runtime_error("cannot reach the stand-in pool");
    }
    const std::string line = request + "\n";
    ::send(s, line.data(), static_cast<int>(line.size()), 0);
    std::string reply;
    char buf[4096];
    for (int n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    ::closesocket(s);

    std::vector<std::string> lines;
    for (size_t start = 0, nl; (nl = reply.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(reply.substr(start, nl - start));
    if (lines.empty()) throw std::runtime_error("no answer from the stand-in pool");
    if (lines[0].rfind("ok", 0) != 0) {
      const auto words = tq::standin::pool::Words(lines[0]);
      throw std::runtime_error("stand-in pool: " +
                               (words.size() > 1 ? tq::standin::pool::Unhex(words[1]).value_or("?") : lines[0]));
    }
    return lines;
  }

  std::string id_;
  int port_ = 0;
};

}  // namespace tqtest
