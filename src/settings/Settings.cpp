#include "settings/Settings.h"

#include <array>
#include <memory>
#include <optional>

#include "platform/Codepage.h"
#include "platform/KeyStore.h"
#include "platform/MachineRoot.h"
#include "platform/Paths.h"

namespace tq {

namespace {

constexpr std::array<std::string_view, 12> kSlotNames = {
    "REG_USERID",        "REG_USERNAME",      "REG_USERSET",       "REG_APPLOC",
    "REG_HTTPLOC",       "REG_HOMEPAGE",      "REG_PRTSETDEVICEA", "REG_PRTSETDEVICEB",
    "REG_PRTSETDRIVERA", "REG_PRTSETDRIVERB", "REG_PRTSETPORTA",   "REG_PRTSETPORTB",
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string TrimSpaces(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// One read under the settings key, as every setting is read: ask for the size first, then for
// the data into a buffer of exactly that many NUL bytes (whatever the second answer, the buffer
// is what is converted), then apply the NUL rule. The key is opened for reading: its open and
// both queries are one read of one state of the store, so a value another process rewrites
// meanwhile is read either wholly before or wholly after the change.
std::optional<std::string> ReadValueUnder(std::string_view keyPath, std::string_view name, bool* unreadable) {
  RegOpenError why = RegOpenError::kNone;
  std::unique_ptr<RegKey> key = RegKey::OpenForRead(keyPath, &why);
  if (!key) {
    if (unreadable) *unreadable = why == RegOpenError::kUnreadable;
    return std::nullopt;
  }
  std::optional<RegValue> sized = key->Query(name);  // the type comes along and is not looked at
  if (!sized) return std::nullopt;
  std::string buffer(sized->bytes.size(), '\0');
  // Both queries read the same snapshot, so the data always fits; the check stays for a store
  // that answers otherwise.
  if (std::optional<RegValue> data = key->Query(name); data && data->bytes.size() <= buffer.size())
    buffer.replace(0, data->bytes.size(), data->bytes);
  std::string text = AnsiToUtf8(buffer);
  size_t nul = text.find('\0');
  if (nul == std::string::npos) return TrimSpaces(text);
  text.resize(nul);
  return text;
}

// The values the administrator provisions and the system never writes.
bool Provisioned(std::string_view name) {
  for (std::string_view p :
       {std::string_view("REG_APPLOC"), std::string_view("REG_HTTPLOC"), kConnKeyValue, kUpdateKeyValue})
    if (EqualsNoCase(p, name)) return true;
  return false;
}

// A provisioned value is read from the administrator's layer first; only where that layer does
// not hold it, from the settings key, so machines set up before the layer existed keep working.
// An administrator's layer that is there but cannot be trusted or read gives nothing: never the
// value a member may have written under the settings key instead.
std::string ReadNamedValue(std::string_view name) {
  if (Provisioned(name)) {
    bool unreadable = false;
    if (std::optional<std::string> v = ReadValueUnder(kPolicyKey, name, &unreadable)) return *v;
    // The update key decides what may run for everyone: no member may provision it.
    if (unreadable || EqualsNoCase(name, kUpdateKeyValue)) return {};
  }
  return ReadValueUnder(kSettingsKey, name, nullptr).value_or(std::string());
}

}  // namespace

std::string SettingName(int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(kSlotNames.size())) return {};
  return std::string(kSlotNames[static_cast<size_t>(slot)]);
}

std::string ReadSetting(int32_t slot) { return ReadNamedValue(SettingName(slot)); }

std::string ReadConfValue(std::string_view valueName) { return ReadNamedValue(valueName); }

void WriteSetting(int32_t slot, std::string_view value) {
  std::unique_ptr<RegKey> key = RegKey::Create(kSettingsKey);
  if (!key) return;
  std::string bytes = Utf8ToAnsi(value);
  // The stored byte count ends at the first NUL: only what precedes an embedded NUL is kept.
  if (size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
  key->Set(SettingName(slot), kRegSz, bytes);
}

std::string SystemDirectory() {
  // The whole path, however long; no NUL and no trailing separator (callers join a name with
  // JoinPath). A Windows drive's root such as "C:\" keeps its separator: "C:" is another folder.
  std::string path = MachineSystemFolder();
  std::erase(path, '\0');
  const auto driveRoot = [&path] { return kPathSeparator == '\\' && path[path.size() - 2] == ':'; };
  while (path.size() > 1 && (path.back() == '/' || path.back() == kPathSeparator) && !driveRoot()) path.pop_back();
  return path;
}

std::optional<std::string> ReadUpdateKey() {
  // Only root writes the administrator's layer; the members' store never holds the key that
  // decides what they may run. A layer that cannot be read (or believed) is not "no key".
  bool unreadable = false;
  if (std::optional<std::string> key = ReadValueUnder(kPolicyKey, kUpdateKeyValue, &unreadable)) return key;
  if (unreadable) return std::nullopt;
  return std::string();
}

}  // namespace tq
