#pragma once
#include <memory>
#include <string>

#include "database/Database.h"

namespace tq {

// The shared state of one run, owned by the program's main and handed to the windows.
struct RunState {
  // The one database connection: created on first use, then kept for the rest of the run.
  std::unique_ptr<db::Connection> DbConnection;
  // The recordset of the query that is running; empty between queries.
  std::unique_ptr<db::Recordset> DbRecordset;
  // The signed-in user: empty until a successful sign-in, then set once.
  std::string CurrentUserCode;
  std::string CurrentUserName;
  // True while the launcher is meant to be shown.
  bool MainVisible = false;

  // DbConnection, created (closed) when it does not exist yet.
  db::Connection& Connection() {
    if (!DbConnection) DbConnection = std::make_unique<db::Connection>();
    return *DbConnection;
  }
};

}  // namespace tq
