#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tq {

// The five fields of the scrambled connection record TQCONF_NEW.DAT in the system folder.
enum ConnectionField : int32_t {
  ModeFlag = 0,
  ServerName = 1,
  LoginId = 2,
  LoginPassword = 3,
  DatabaseName = 4,
};

inline constexpr std::string_view kConnectionFileName = "TQCONF_NEW.DAT";

// The file cannot be opened or read, or its joined text is too long to descramble.
class ConnectionFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SystemDirectory() + "/" + TQCONF_NEW.DAT.
std::string ConnectionFilePath();

// No connection record is ever this large: a bigger file (or /dev/zero) is refused at once.
inline constexpr std::size_t kMaxConnectionFileBytes = 1 << 20;

// Why the connection file there may not be used, in the words the user is shown, or nothing
// when it may be (or is missing: the configuration program's case). The administrator provisions
// it: a file another user wrote, or could have changed, is refused for everyone.
std::optional<std::string> ConnectionFileRefusal();

// Reads, joins and descrambles the whole file anew, and returns one field (empty for a field
// number outside 0..4). Throws ConnectionFileError when the file cannot be read or may not be
// used (see ConnectionFileRefusal).
std::string ReadConnectionField(int32_t field);

// Undoes the scramble with the key text in force (see ConnectionKeyText). Throws
// ConnectionFileError for a text longer than 32,767 characters.
std::string DescrambleText(std::string_view scrambled);

// The inverse mapping, for the configuration tool.
std::string ScrambleText(std::string_view record);

// The seed of the descrambler's generator for a key text.
int32_t KeySeed(std::string_view text);

// REG_CONNKEY when set and not empty, else the built-in key text.
std::string ConnectionKeyText();

}  // namespace tq
