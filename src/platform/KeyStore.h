#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// The machine's key store: what the registry's HKEY_LOCAL_MACHINE holds on Windows.
// Key paths are written with "\" between their parts ("SOFTWARE\TQCONF"), relative to the
// machine's root key. Key and value names compare case-insensitively (ASCII letters), and a
// value name may hold any character, "\" too. Values carry a type and raw bytes.
// Several processes may use the store at once; every change is one transaction, so nothing
// half-written survives a crash (the next process that reads the store, and may write it, rolls
// the cut-off change back before it reads), and a busy store is waited for only a bounded time.

enum RegType : uint32_t { kRegNone = 0, kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4 };

// Why an open gave no key. A store that cannot be read is never reported as a missing key: what
// it holds is unknown, not absent.
enum class RegOpenError {
  kNone,        // the key opened
  kNotFound,    // the store holds no such key, or there is no store file
  kUnreadable,  // the store file is there but cannot be read now: most often a change that a writer
                // left unfinished (it died mid-change) must be rolled back first, and this user may
                // not write the store or its journal to do it; also a damaged file, or a store kept
                // busy past the bounded wait
};

struct RegValue {
  uint32_t type = kRegSz;
  std::string bytes;  // raw data; for kRegSz the code-page bytes as the writer passed them
};

// An open key. Closing is the destructor. Every operation reports success as a bool or an
// empty optional; none throws for a missing key, a missing value or a store it cannot write.
class RegKey {
 public:
  // Opens an existing key; empty when the key (or the store) is missing or unreadable, and then
  // *why (when given) says which. Each later Query, ValueNames and SubKeyNames reads the store
  // afresh; one that cannot read it answers as for a missing value.
  static std::unique_ptr<RegKey> Open(std::string_view path, RegOpenError* why = nullptr);
  // Opens an existing key for reading only, as one consistent snapshot: the open begins one read
  // transaction and the destructor ends it, so every Query, ValueNames and SubKeyNames on this key
  // sees the store as it was at the open, whatever other processes commit meanwhile. Set and
  // DeleteValue on it fail (false). It holds the store's shared lock for its whole life, so a
  // writer elsewhere waits until it is destroyed: keep it short-lived, and never write to the
  // store from the same thread while holding one (the write would wait for this very lock and
  // fail after the bounded wait). Empty when the key (or the store) is missing or unreadable, and
  // then *why (when given) says which. A change left unfinished is dealt with at the open: the
  // snapshot it reads afterwards began there.
  // On Windows the registry has no read snapshot: such a key reads the registry live (each value
  // whole, as every program there reads it), holds no lock, and is simply a key that refuses writes.
  static std::unique_ptr<RegKey> OpenForRead(std::string_view path, RegOpenError* why = nullptr);
  // Opens the key, creating it and its missing parents; empty when the store cannot be written.
  static std::unique_ptr<RegKey> Create(std::string_view path);

  virtual ~RegKey() = default;
  virtual const std::string& Path() const = 0;
  virtual std::optional<RegValue> Query(std::string_view name) const = 0;
  virtual bool Set(std::string_view name, uint32_t type, std::string_view bytes) = 0;
  virtual bool DeleteValue(std::string_view name) = 0;  // a missing value is not an error (true)
  virtual std::vector<std::string> ValueNames() const = 0;
  virtual std::vector<std::string> SubKeyNames() const = 0;
};

// Deletes a key with its values and sub-keys. A missing key is harmless (true); a store that
// cannot be read is not (false).
bool RegDeleteKeyTree(std::string_view path);

// The administrator's layer: the key path "SOFTWARE\Policies" and everything below it. Only the
// administrator writes it (on Linux root, or whoever owns the machine root; it is a store file of
// its own that nobody else can write); a layer written by anyone else is unreadable, never read.
bool InAdministratorsLayer(std::string_view path);
bool MayWriteAdministratorsLayer();

// Why a write under the key path would be refused though this user may write the store (its
// journal is not laid out as the set-up makes it), in words for an administrator; nothing when
// there is no such reason.
std::optional<std::string> KeyStoreWriteProblem(std::string_view path);

// The file that holds a key path (for messages).
std::string KeyStoreFileFor(std::string_view path);

}  // namespace tq
