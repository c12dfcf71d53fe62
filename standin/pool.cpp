// tqstandin-pool: SQL Server stand-ins on demand for tests that run elsewhere (the Windows tests
// under Wine): each request makes, queries or ends a stand-in with a database of its own.
//
//   tqstandin-pool --dir FOLDER
//
// Listens on 127.0.0.1 on a free port, prints it on a line of its own, answers the requests of
// PoolProtocol.h one connection at a time, and stops on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "PoolProtocol.h"
#include "StandinServer.h"

namespace {

namespace pool = tq::standin::pool;

// Set only by the signal handler and read by the accept loop in main. Because that loop's poll
// wakes every 200 ms even with no client, a stop is seen within about that time.
std::atomic<bool> stopping{false};
void OnStop(int) { stopping = true; }

struct Pool {
  std::filesystem::path dir;
  int next = 1;
  std::map<int, std::unique_ptr<tq::standin::Server>> servers;

  // A request is the verb as written, then arguments hex-encoded as in PoolProtocol.h. All
  // arguments are decoded before the verb is looked at, so one bad field fails the whole request.
  // Every answer is "ok" or "err" with hex fields and ends in a newline.
  std::string Answer(const std::string& line) {
    const auto words = pool::Words(line);
    if (words.empty()) return "err " + pool::Hex("empty request") + "\n";
    std::vector<std::string> args;
    for (size_t i = 1; i < words.size(); ++i) {
      auto text = pool::Unhex(words[i]);
      if (!text) return "err " + pool::Hex("bad field") + "\n";
      args.push_back(*text);
    }
    // Any exception from creating a database, starting a server or running SQL becomes an err
    // answer carrying its message, so the loop in main keeps serving.
    try {
      const std::string& verb = words[0];
      // "new" takes login, password, database, a seed flag and a silent flag; any flag text but
      // "1" means false. Example: args {"sa","pw","db","1","0"} with next at 3 make
      // standin-3.sqlite, seeded and not silent, and answer ok with hex "3" and the hex port.
      if (verb == "new" && args.size() == 5) {
        // The id is used up even when creating the database or the server throws, so the next
        // "new" gets the following number.
        const int id = next++;
        tq::standin::Options o;
        o.dbFile = (dir / ("standin-" + std::to_string(id) + ".sqlite")).string();
        o.login = args[0];
        o.password = args[1];
        o.database = args[2];
        o.silent = args[4] == "1";
        tq::standin::CreateDatabase(o.dbFile, args[3] == "1");
        servers[id] = std::make_unique<tq::standin::Server>(o);
        return "ok " + pool::Hex(std::to_string(id)) + " " + pool::Hex(std::to_string(servers[id]->Port())) + "\n";
      }
      if (args.empty()) return "err " + pool::Hex("unknown request " + verb) + "\n";
      auto it = servers.find(std::atoi(args[0].c_str()));
      if (it == servers.end()) return "err " + pool::Hex("no stand-in " + args[0]) + "\n";
      if (verb == "exec" && args.size() == 2) {
        it->second->ExecSql(args[1]);
        return "ok\n";
      }
      if (verb == "query" && args.size() == 2) {
        const auto rows = it->second->QuerySql(args[1]);
        // The first line gives the row count, then each row takes exactly one line. Cells are
        // hex-encoded and separated by blanks, with "-" for a NULL cell and "." for a row with no
        // cells. Example: one row {"a", NULL} gives "ok <hex 1>", then "<hex a> -".
        std::string out = "ok " + pool::Hex(std::to_string(rows.size())) + "\n";
        for (const auto& row : rows) {
          std::string line;
          for (const auto& cell : row) line += (line.empty() ? "" : " ") + (cell ? pool::Hex(*cell) : std::string("-"));
          out += (line.empty() ? "." : line) + "\n";
        }
        return out;
      }
      // Stop keeps the map entry and the database file, so the id still answers and drop can
      // remove it later.
      if (verb == "stop" && args.size() == 1) {
        it->second->Stop();
        return "ok\n";
      }
      // The file name is rebuilt from the id text as sent. Erasing the entry destroys its Server
      // through the unique_ptr before the files go. The database and the -wal, -shm and -journal
      // files SQLite may leave beside it are removed; a file that does not exist is skipped.
      if (verb == "drop" && args.size() == 1) {
        const std::string dbFile = (dir / ("standin-" + args[0] + ".sqlite")).string();
        servers.erase(it);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(dbFile + suffix);
        return "ok\n";
      }
      return "err " + pool::Hex("unknown request " + verb) + "\n";
    } catch (const std::exception& e) {
      return "err " + pool::Hex(e.what()) + "\n";
    }
  }
};

// Loops because send may take only part of the data. MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE. Returns false on an error or a zero-byte send; main ignores the result and closes the
// connection either way.
bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--dir") {
    std::cerr << "usage: tqstandin-pool --dir FOLDER\n";
    return 2;
  }
  Pool p;
  p.dir = argv[2];
  std::filesystem::create_directories(p.dir);
  signal(SIGTERM, OnStop);
  signal(SIGINT, OnStop);
  signal(SIGPIPE, SIG_IGN);

  // The zeroed address has port 0, so bind takes any free port and getsockname reads back the one
  // chosen.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The chain stops at the first failing call, and perror reports that call's errno.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("tqstandin-pool");
    return 1;
  }
  // Flushed at once so a script reading the pipe sees the port before the first request.
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  while (!stopping) {
    pollfd pfd{fd, POLLIN, 0};
    // A timeout, or a poll interrupted by the stop signal, loops back to check stopping.
    if (::poll(&pfd, 1, 200) <= 0) continue;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // One line in (a client that says nothing for 30 s is dropped), one answer out.
    std::string line;
    char buf[4096];
    // Reads until a newline arrives; anything after the first newline is discarded.
    while (line.find('\n') == std::string::npos) {
      pollfd cp{c, POLLIN, 0};
      // The 30 s limit applies to each wait, not to the whole request.
      if (::poll(&cp, 1, 30000) <= 0) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    // A client that closes or times out before sending a newline gets no answer.
    if (auto nl = line.find('\n'); nl != std::string::npos) SendAll(c, p.Answer(line.substr(0, nl)));
    ::close(c);
  }
  // Clearing the map destroys every remaining Server before the listening socket closes.
  p.servers.clear();
  ::close(fd);
  return 0;
}
