#pragma once
#include <map>
#include <string>
#include <string_view>

namespace tq::db {

// The keywords of a connection string ("Keyword=value;..."), lower-cased, with their values
// unquoted. Throws DbError for a string the syntax cannot read.
std::map<std::string, std::string> ParseConnectionString(std::string_view text);

// "host", "host,port", "host\instance" (and "tcp:" before any of them).
struct DataSourceParts {
  std::string host;
  std::string instance;
  std::string port;
};
DataSourceParts SplitDataSource(std::string_view dataSource);

}  // namespace tq::db
