#pragma once
// Writes the connection file of the current machine root (TQ_MACHINE_ROOT) for tests.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/Paths.h"
#include "settings/ConnectionFile.h"

namespace tqtest {

// The five fields of a connection file.
struct ConnectionRecord {
  std::string modeFlag = "1";
  std::string server;
  std::string login;
  std::string password;
  std::string database;
};

// Writes TQCONF_NEW.DAT into the current machine root's system folder (TQ_MACHINE_ROOT), the
// way the configuration tool does: the 121-character record scrambled with the key in force,
// as one line. Checks that the file reads back field by field; a scrambled text the item reader
// cannot carry as one plain item is written as one quoted item instead.
inline void WriteConnectionFile(const ConnectionRecord& r) {
  auto field = [](const std::string& v, size_t width) {
    for (char c : v)
      if (c < 32 || c > 126) throw std::runtime_error("connection file fields are printable ASCII only: " + v);
    if (v.size() > width) throw std::runtime_error("connection file field longer than 30 characters: " + v);
    return v + std::string(width - v.size(), ' ');
  };
  const std::string record =
      field(r.modeFlag, 1) + field(r.server, 30) + field(r.login, 30) + field(r.password, 30) + field(r.database, 30);
  const std::string scrambled = tq::ScrambleText(record);
  const std::string path = tq::ConnectionFilePath();
  auto write = [&path](const std::string& line) {
    const std::string tmp = path + ".tmp";
    {
      std::ofstream out(tq::NativePath(tmp), std::ios::binary | std::ios::trunc);
      out << line << "\r\n";
      if (!out) throw std::runtime_error("cannot write " + tmp);
    }
    std::filesystem::rename(tq::NativePath(tmp), tq::NativePath(path));
  };
  auto readsBack = [&r] {
    return tq::ReadConnectionField(tq::ModeFlag) == r.modeFlag.substr(0, 1) &&
           tq::ReadConnectionField(tq::ServerName) == r.server && tq::ReadConnectionField(tq::LoginId) == r.login &&
           tq::ReadConnectionField(tq::LoginPassword) == r.password &&
           tq::ReadConnectionField(tq::DatabaseName) == r.database;
  };
  write(scrambled);
  if (readsBack()) return;
  if (scrambled.find('"') == std::string::npos) {
    write("\"" + scrambled + "\"");
    if (readsBack()) return;
  }
  throw std::runtime_error("this record does not survive the connection file's item reader; pick other values");
}

inline void RemoveConnectionFile() { std::filesystem::remove(tq::NativePath(tq::ConnectionFilePath())); }

}  // namespace tqtest
