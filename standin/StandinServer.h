#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The SQL Server stand-in: a small TDS server (7.1 to 7.4) over loopback, backed by SQLite.
// A test and demo fixture, not part of the product.
namespace tq::standin {

struct Options {
  std::string dbFile;              // the SQLite file that holds the tables
  std::string login = "sa";        // the one login it accepts
  std::string password;            // its password
  std::string database = "TQSUITE";  // the one database name it accepts
  int port = 0;                    // 0: a free port on 127.0.0.1
  bool silent = false;             // accept connections and never answer (login-timeout tests)
};

class Server {
 public:
  explicit Server(Options options);  // binds and starts serving on its own threads; throws on failure
  ~Server();                         // stops and joins
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const;
  void Stop();

  // Direct access to the backing database, for fixtures and for checking what changed.
  void ExecSql(const std::string& sql);
  std::vector<std::vector<std::optional<std::string>>> QuerySql(const std::string& sql);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Creates (or replaces) a SQLite file with the suite's schema and, when `withSeed`, the seed data.
void CreateDatabase(const std::string& dbFile, bool withSeed);

}  // namespace tq::standin
