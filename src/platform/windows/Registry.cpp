// The key store on Windows: the registry's HKEY_LOCAL_MACHINE itself.
//
// Every key is opened in the 32-bit view (KEY_WOW64_32KEY): the suite's other programs are 32-bit
// and see HKLM\SOFTWARE through that view, so a 64-bit build must look there too or it would read
// and write keys that nobody else sees (the two views are separate keys).
//
// The core speaks CP949 bytes (key paths, value names, string data without a terminating NUL, as
// an ANSI program stores them); the registry holds UTF-16. Names and string data are converted at
// this edge, both ways under the code page's one replacement rule (windows/Ansi.h), and string
// data is stored exactly as long as the text passed: no NUL is added on writing, none removed on
// reading, so a value another program stored with its terminating NUL reads back with it, as it
// would through RegQueryValueExA. DWORD and binary data are passed through as bytes.
//
// The registry is already what the store stands in for on Linux: every value write is atomic,
// several processes may use it at once, and nothing half-written survives a crash. It has no
// read snapshot, though: a key opened with OpenForRead reads the registry live, so two queries of
// one key can see another process's write in between (the registry's own behaviour, which the
// suite's other programs live with too); a single value is always read whole.
//
// Rights are the registry's own: the installer lets the suite's users write SOFTWARE\TQCONF, and
// only administrators may write SOFTWARE\Policies (the administrator's layer). A write the ACL
// refuses fails like any other write here.
#include <windows.h>

#include <memory>
#include <utility>

#include "platform/Codepage.h"
#include "platform/KeyStore.h"
#include "platform/ProvisionedFile.h"
#include "platform/common/KeyPath.h"
#include "platform/windows/Ansi.h"

namespace tq {

namespace {

constexpr REGSAM kView = KEY_WOW64_32KEY;
constexpr DWORD kMaxValueName = 16384;  // the registry's limits, with the terminating NUL
constexpr DWORD kMaxKeyName = 256;

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

RegOpenError ReasonFor(LONG rc) {
  if (rc == ERROR_SUCCESS) return RegOpenError::kNone;
  // Access denied, a damaged hive, ...: what the key holds is unknown, not absent.
  return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND ? RegOpenError::kNotFound : RegOpenError::kUnreadable;
}

// Opens HKLM\path in the 32-bit view. An empty path is HKLM itself.
LONG OpenRaw(const std::string& path, REGSAM access, HKEY* out) {
  const std::wstring wide = win::AnsiToWide(path);
  return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, access | kView, out);
}

// The spelling the registry keeps for a key path (the first writer's), found part by part among
// each parent's sub-keys; a part that cannot be looked up keeps the spelling asked for.
std::string StoredSpelling(const std::string& path) {
  std::string stored;
  HKEY parent = HKEY_LOCAL_MACHINE;
  size_t i = 0;
  bool lookingUp = true;
  while (i < path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    const std::string asked = path.substr(i, j - i);
    std::string part = asked;
    if (lookingUp) {
      const std::wstring want = win::AnsiToWide(asked);
      wchar_t name[kMaxKeyName];
      bool found = false;
      for (DWORD index = 0;; ++index) {
        DWORD length = kMaxKeyName;
        if (::RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (::CompareStringOrdinal(name, static_cast<int>(length), want.c_str(), static_cast<int>(want.size()), TRUE) ==
            CSTR_EQUAL) {
          part = win::WideToAnsi(std::wstring_view(name, length));
          found = true;
          break;
        }
      }
      HKEY child = nullptr;
      lookingUp =
          found && ::RegOpenKeyExW(parent, want.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | kView, &child) == ERROR_SUCCESS;
      if (parent != HKEY_LOCAL_MACHINE) ::RegCloseKey(parent);
      parent = lookingUp ? child : HKEY_LOCAL_MACHINE;
    }
    if (!stored.empty()) stored.push_back('\\');
    stored += part;
    i = j + 1;
  }
  if (parent != HKEY_LOCAL_MACHINE) ::RegCloseKey(parent);
  return stored;
}

class RegistryKey final : public RegKey {
 public:
  RegistryKey(HKEY handle, std::string path, bool readOnly)
      : handle_(handle), asked_(std::move(path)), readOnly_(readOnly) {}
  ~RegistryKey() override {
    if (handle_ != HKEY_LOCAL_MACHINE) ::RegCloseKey(handle_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  const std::string& Path() const override {
    // Looked up once, when first asked (only messages and listings ask).
    if (!stored_) stored_ = StoredSpelling(asked_);
    return *stored_;
  }

  std::optional<RegValue> Query(std::string_view name) const override {
    const std::wstring wideName = win::AnsiToWide(name);
    std::string data;
    DWORD type = REG_NONE;
    for (int attempt = 0; attempt < 8; ++attempt) {
      // The size first, then the data; a value that grew in between is asked for again.
      DWORD size = static_cast<DWORD>(data.size());
      const LONG rc = ::RegQueryValueExW(handle_, wideName.c_str(), nullptr, &type,
                                         data.empty() ? nullptr : reinterpret_cast<BYTE*>(data.data()), &size);
      if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && data.empty() && size > 0)) {
        data.resize(size);
        continue;
      }
      if (rc != ERROR_SUCCESS) return std::nullopt;
      data.resize(size);
      RegValue value{type, std::move(data)};
      if (IsText(type)) {
        const std::wstring_view text(reinterpret_cast<const wchar_t*>(value.bytes.data()), value.bytes.size() / 2);
        value.bytes = win::WideToAnsi(text);
      }
      return value;
    }
    return std::nullopt;
  }

  bool Set(std::string_view name, uint32_t type, std::string_view bytes) override {
    if (readOnly_) return false;
    const std::wstring wideName = win::AnsiToWide(name);
    std::wstring text;
    std::string_view data = bytes;
    if (IsText(type)) {
      text = win::AnsiToWide(bytes);
      // RegSetValueExW counts a terminating NUL the caller "forgot" when the character after the
      // data is one (it is, in a std::wstring): a character that is not NUL after the data keeps
      // the value exactly as long as the text.
      text.push_back(L'\xFFFF');
      data = std::string_view(reinterpret_cast<const char*>(text.data()), (text.size() - 1) * sizeof(wchar_t));
    }
    static const BYTE kNothing = 0;
    const BYTE* p = data.empty() ? &kNothing : reinterpret_cast<const BYTE*>(data.data());
    return ::RegSetValueExW(handle_, wideName.c_str(), 0, type, p, static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
  }

  bool DeleteValue(std::string_view name) override {
    if (readOnly_) return false;
    const LONG rc = ::RegDeleteValueW(handle_, win::AnsiToWide(name).c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
  }

  std::vector<std::string> ValueNames() const override {
    std::vector<std::string> names;
    std::wstring name(kMaxValueName, L'\0');
    for (DWORD index = 0;; ++index) {
      DWORD length = kMaxValueName;
      if (::RegEnumValueW(handle_, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      names.push_back(win::WideToAnsi(std::wstring_view(name.data(), length)));
    }
    return names;
  }

  std::vector<std::string> SubKeyNames() const override {
    std::vector<std::string> names;
    wchar_t name[kMaxKeyName];
    for (DWORD index = 0;; ++index) {
      DWORD length = kMaxKeyName;
      if (::RegEnumKeyExW(handle_, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.push_back(win::WideToAnsi(std::wstring_view(name, length)));
    }
    return names;
  }

 private:
  HKEY handle_;
  std::string asked_;
  mutable std::optional<std::string> stored_;
  const bool readOnly_;
};

std::unique_ptr<RegKey> NoKey(RegOpenError* why, RegOpenError reason) {
  if (why) *why = reason;
  return nullptr;
}

}  // namespace

std::unique_ptr<RegKey> RegKey::Open(std::string_view path, RegOpenError* why) {
  std::string norm = keypath::Normalize(path);
  HKEY handle = nullptr;
  // Read and write where the ACL allows both; a key this user may only read still opens, and
  // then its writes fail.
  LONG rc = OpenRaw(norm, KEY_READ | KEY_SET_VALUE, &handle);
  if (rc == ERROR_ACCESS_DENIED) rc = OpenRaw(norm, KEY_READ, &handle);
  if (rc != ERROR_SUCCESS) return NoKey(why, ReasonFor(rc));
  if (why) *why = RegOpenError::kNone;
  return std::make_unique<RegistryKey>(handle, std::move(norm), false);
}

std::unique_ptr<RegKey> RegKey::OpenForRead(std::string_view path, RegOpenError* why) {
  std::string norm = keypath::Normalize(path);
  HKEY handle = nullptr;
  const LONG rc = OpenRaw(norm, KEY_READ, &handle);
  if (rc != ERROR_SUCCESS) return NoKey(why, ReasonFor(rc));
  if (why) *why = RegOpenError::kNone;
  return std::make_unique<RegistryKey>(handle, std::move(norm), true);
}

std::unique_ptr<RegKey> RegKey::Create(std::string_view path) {
  std::string norm = keypath::Normalize(path);
  const std::wstring wide = win::AnsiToWide(norm);
  HKEY handle = nullptr;
  const LONG rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_READ | KEY_WRITE | kView, nullptr, &handle, nullptr);
  if (rc == ERROR_SUCCESS) return std::make_unique<RegistryKey>(handle, std::move(norm), false);
  // A key that exists but may not be written opens for reading, as on a store this user may only
  // read; its writes then fail.
  if (rc == ERROR_ACCESS_DENIED && OpenRaw(norm, KEY_READ, &handle) == ERROR_SUCCESS)
    return std::make_unique<RegistryKey>(handle, std::move(norm), false);
  return nullptr;
}

bool RegDeleteKeyTree(std::string_view path) {
  const std::string norm = keypath::Normalize(path);
  if (norm.empty()) return false;  // the machine's root key cannot go
  HKEY handle = nullptr;
  LONG rc = OpenRaw(norm, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE, &handle);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return true;  // nothing to delete
  if (rc != ERROR_SUCCESS) return false;
  // Everything below the key through this handle (which is in the 32-bit view), then the key.
  rc = ::RegDeleteTreeW(handle, nullptr);
  ::RegCloseKey(handle);
  if (rc != ERROR_SUCCESS) return false;
  rc = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, win::AnsiToWide(norm).c_str(), kView, 0);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool InAdministratorsLayer(std::string_view path) {
  return keypath::InPolicyLayer(keypath::Fold(keypath::Normalize(path)));
}

// The registry's ACL on SOFTWARE\Policies is what keeps others out; this only says whether a
// write there is worth trying (an elevated administrator's token).
bool MayWriteAdministratorsLayer() { return RunningAsAdministrator(); }

// The registry keeps no journal: nothing stands in the way of a write but the ACL.
std::optional<std::string> KeyStoreWriteProblem(std::string_view) { return std::nullopt; }

std::string KeyStoreFileFor(std::string_view path) {
  const std::string norm = keypath::Normalize(path);
  return "HKEY_LOCAL_MACHINE" + (norm.empty() ? std::string() : "\\" + AnsiToUtf8(norm)) + " (32-bit view)";
}

}  // namespace tq
