#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

// The workstation's twelve settings, named by their value names under the machine key
// "SOFTWARE\TQCONF". Every read and write opens the key, does one value access and closes it.
enum SettingSlot : int32_t {
  REG_USERID = 0,
  REG_USERNAME = 1,
  REG_USERSET = 2,
  REG_APPLOC = 3,
  REG_HTTPLOC = 4,
  REG_HOMEPAGE = 5,
  REG_PRTSETDEVICEA = 6,
  REG_PRTSETDEVICEB = 7,
  REG_PRTSETDRIVERA = 8,
  REG_PRTSETDRIVERB = 9,
  REG_PRTSETPORTA = 10,
  REG_PRTSETPORTB = 11,
};

inline constexpr std::string_view kSettingsKey = "SOFTWARE\\TQCONF";

// The administrator's layer: REG_APPLOC, REG_HTTPLOC, REG_CONNKEY and REG_UPDATEKEY are
// provisioned there by root and read from there first; the system never writes them.
inline constexpr std::string_view kPolicyKey = "SOFTWARE\\Policies\\TQCONF";

// Values under the same key that are not among the twelve slots: administrators provision
// them with tqreg. REG_CONNKEY is the connection file's key text (missing or empty: the built-in
// one). REG_UPDATEKEY, the public key that downloaded files must be signed with, is read from the
// administrator's layer only (ReadUpdateKey).
inline constexpr std::string_view kConnKeyValue = "REG_CONNKEY";
inline constexpr std::string_view kUpdateKeyValue = "REG_UPDATEKEY";

// The value name of a slot; empty for a slot outside 0..11.
std::string SettingName(int32_t slot);

// The slot's value, or empty when the key or value is missing or unreadable. REG_APPLOC and
// REG_HTTPLOC come from the administrator's layer when it holds them. Read as CP949
// bytes: up to the first NUL with spaces kept, or, without a NUL, trimmed of spaces.
std::string ReadSetting(int32_t slot);

// Stores the value as REG_SZ in CP949, without a terminating NUL (only what precedes an
// embedded NUL), creating the key when missing. Failures are silent.
void WriteSetting(int32_t slot, std::string_view value);

// The system folder (the machine root's system/), without a trailing separator.
std::string SystemDirectory();

// A value under the settings key by name, read like ReadSetting (for REG_CONNKEY, REG_UPDATEKEY).
// REG_CONNKEY comes from the administrator's layer when it holds it; REG_UPDATEKEY only from there.
std::string ReadConfValue(std::string_view valueName);

// The update key (REG_UPDATEKEY) from the administrator's layer only: empty when none is
// provisioned there, nullopt when the store cannot be read (what it holds is unknown, so a caller
// that checks signatures must refuse rather than go on unchecked).
std::optional<std::string> ReadUpdateKey();

}  // namespace tq
