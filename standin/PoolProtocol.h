#pragma once
// The line protocol of tqstandin-pool, shared by the pool and its clients: one request line and
// one answer per connection. Every field is hex-encoded text, fields are separated by blanks, so
// no value (SQL, passwords, Korean text, NULs) needs escaping. A NULL cell is "-".
//
//   new LOGIN PASSWORD DATABASE SEED(0|1) SILENT(0|1)   -> ok ID PORT
//   exec ID SQL                                         -> ok
//   query ID SQL                                        -> ok ROWS, then one line per row of cells
//   stop ID                                             -> ok   (the server stops accepting)
//   drop ID                                             -> ok   (the server and its database go)
//   any failure                                         -> err MESSAGE
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tq::standin::pool {

inline std::string Hex(std::string_view text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2 + 1);
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "." : out;  // "." is the empty text, so no field is ever empty
}

inline std::optional<std::string> Unhex(std::string_view field) {
  if (field == ".") return std::string();
  if (field.size() % 2) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < field.size(); i += 2) {
    const int hi = value(field[i]), lo = value(field[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

inline std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace tq::standin::pool
