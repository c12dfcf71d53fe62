#include "database/Database.h"
#include "database/RunState.h"
#include "platform/MessageBoxService.h"
#include "settings/ConnectionFile.h"

namespace tq {

bool OpenDatabase(RunState& run, MessageBoxService& messages) {
  try {
    db::Connection& connection = run.Connection();
    if (connection.State() == db::kStateOpen) connection.Close();
    // The flag is read and compared, but both of its values connect the same way.
    const bool modeOne = ReadConnectionField(ModeFlag) == "1";
    (void)modeOne;
    std::string server = ReadConnectionField(ServerName);
    std::string database = ReadConnectionField(DatabaseName);
    std::string login = ReadConnectionField(LoginId);
    std::string password = ReadConnectionField(LoginPassword);
    connection.ConnectionString = BuildConnectionString(server, database, login, password);
    connection.ConnectionTimeout = 15;
    connection.Open();
    return true;
  } catch (...) {
    // Whatever failed (the connection file, the server, the login), the user sees one message;
    // the error itself is neither shown nor kept.
  }
  messages.Show(kDatabaseUnreachableMessage, kTitleError, MsgIcon::Exclamation, MsgButtons::Ok);
  return false;
}

}  // namespace tq
