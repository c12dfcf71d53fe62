// The key store on Linux: one SQLite file in the machine root (registry.db).
//
// Schema (flat, one row per key and one per value):
//   keys(path_fold BLOB PRIMARY KEY, path BLOB)                  -- every key, its parents too
//   vals(key_fold, name_fold, name, type, data, PRIMARY KEY(key_fold, name_fold))
// The *_fold columns hold the name with ASCII letters in upper case, which is how names compare;
// the others keep the spelling of the first writer. Names are stored as BLOBs, byte for byte,
// so a value name may hold any byte, "\" included.
//
// The file stays in rollback-journal mode (not WAL): WAL needs write access to its -shm file even
// to read, and a user who may only read the store must still read it. Every change is one
// transaction; a busy store is waited for a few seconds, then the call fails.
#include "platform/KeyStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/MachineRoot.h"

namespace tq {

namespace {

constexpr auto kBusyTimeout = std::chrono::seconds(5);

// Waits for a busy store in short sleeps of random length until kBusyTimeout has passed since
// the lock was first refused. SQLite's own handler sleeps longer the longer it waits, so under
// steady load a process that has waited long loses every race to newcomers; short random sleeps
// give every waiter the same chance.
int WaitWhileBusy(void* since, int count) {
  auto& start = *static_cast<std::chrono::steady_clock::time_point*>(since);
  auto now = std::chrono::steady_clock::now();
  if (count == 0) start = now;
  if (now - start >= kBusyTimeout) return 0;
  // Seeded per process: processes forked from one parent must not sleep in step.
  thread_local pid_t seededFor = 0;
  thread_local std::minstd_rand rng;
  if (seededFor != getpid()) {
    seededFor = getpid();
    rng.seed(static_cast<unsigned>(seededFor) ^ static_cast<unsigned>(now.time_since_epoch().count()));
  }
  std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 1800));
  return 1;
}

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys(path_fold BLOB PRIMARY KEY NOT NULL, path BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS vals(key_fold BLOB NOT NULL, name_fold BLOB NOT NULL, name BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key_fold, name_fold));";

// Names are CP949 bytes. ASCII letters compare without case; the trail byte of a double-byte
// character may itself be an ASCII letter ("똠" is 8C 63) and is left as it is, so two different
// Korean names never fold to the same one.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b >= 0x81 && b <= 0xFE && i + 1 < out.size())
      ++i;
    else if (b >= 'a' && b <= 'z')
      out[i] = static_cast<char>(b - 'a' + 'A');
  }
  return out;
}

// "\SOFTWARE\\TQCONF\" -> "SOFTWARE\TQCONF": empty parts carry no meaning in a key path.
std::string NormalizePath(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) {
      if (!out.empty()) out.push_back('\\');
      out.append(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

class Db {
 public:
  Db() = default;
  ~Db() {
    if (db_) sqlite3_close_v2(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens the store file. Without create, a missing file fails; a file that cannot be written is
  // opened for reading only.
  bool Open(bool create) {
    const std::string file = KeyStoreFile();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
      if (create) return false;
      if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
      }
    }
    sqlite3_busy_handler(db_, WaitWhileBusy, &busySince_);
    if (create) {
      PrepareWrite();
      if (!Exec(kSchema)) return false;
    }
    return true;
  }

  sqlite3* get() const { return db_; }

  // Called before the first change on this connection. A journal that is truncated, not deleted,
  // after each change spares the folder one file create and one delete per write; it is still a
  // rollback journal. Reads never need it, so opening for a read does not pay for it.
  void PrepareWrite() {
    if (!writePrepared_) writePrepared_ = Exec("PRAGMA journal_mode=TRUNCATE");
  }
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

 private:
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point busySince_{};
  bool writePrepared_ = false;
};

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) == SQLITE_OK; }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return ok_; }
  Stmt& Bind(int i, std::string_view s) {
    // SQLITE_TRANSIENT copies; a zero-length blob must still be a blob, not NULL.
    sqlite3_bind_blob(st_, i, s.empty() ? "" : s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  int Step() { return sqlite3_step(st_); }
  Stmt& Reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    return *this;
  }
  std::string Blob(int col) const {
    const void* p = sqlite3_column_blob(st_, col);
    int n = sqlite3_column_bytes(st_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }
  int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }

 private:
  sqlite3_stmt* st_ = nullptr;
  bool ok_ = false;
};

bool KeyExists(sqlite3* db, const std::string& fold) {
  if (fold.empty()) return true;  // the machine's root key always exists
  Stmt st(db, "SELECT 1 FROM keys WHERE path_fold = ?1");
  if (!st.ok()) return false;
  st.Bind(1, fold);
  return st.Step() == SQLITE_ROW;
}

// Ends a write transaction: commits when everything went well, else rolls back.
bool Finish(Db& db, bool ok) {
  if (ok && db.Exec("COMMIT")) return true;
  db.Exec("ROLLBACK");
  return false;
}

class SqliteKey final : public RegKey {
 public:
  SqliteKey(std::unique_ptr<Db> db, std::string path)
      : db_(std::move(db)), path_(std::move(path)), fold_(Fold(path_)) {}

  const std::string& Path() const override { return path_; }

  std::optional<RegValue> Query(std::string_view name) const override {
    Stmt st(db_->get(), "SELECT type, data FROM vals WHERE key_fold = ?1 AND name_fold = ?2");
    if (!st.ok()) return std::nullopt;
    st.Bind(1, fold_).Bind(2, Fold(name));
    if (st.Step() != SQLITE_ROW) return std::nullopt;
    return RegValue{static_cast<uint32_t>(st.Int(0)), st.Blob(1)};
  }

  bool Set(std::string_view name, uint32_t type, std::string_view bytes) override {
    db_->PrepareWrite();
    // One statement, one transaction: the value is written only while its key still exists (a
    // key deleted by another process after this one opened it takes no new values).
    Stmt st(db_->get(),
            "INSERT INTO vals(key_fold, name_fold, name, type, data) SELECT ?1, ?2, ?3, ?4, ?5"
            " WHERE ?1 = x'' OR EXISTS(SELECT 1 FROM keys WHERE path_fold = ?1)"
            " ON CONFLICT(key_fold, name_fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!st.ok()) return false;
    st.Bind(1, fold_).Bind(2, Fold(name)).Bind(3, name).Bind(4, static_cast<int64_t>(type)).Bind(5, bytes);
    if (st.Step() != SQLITE_DONE) return false;
    return sqlite3_changes(db_->get()) > 0;
  }

  bool DeleteValue(std::string_view name) override {
    db_->PrepareWrite();
    Stmt st(db_->get(), "DELETE FROM vals WHERE key_fold = ?1 AND name_fold = ?2");
    if (!st.ok()) return false;
    st.Bind(1, fold_).Bind(2, Fold(name));
    return st.Step() == SQLITE_DONE;
  }

  std::vector<std::string> ValueNames() const override {
    std::vector<std::string> names;
    Stmt st(db_->get(), "SELECT name FROM vals WHERE key_fold = ?1 ORDER BY name_fold");
    if (!st.ok()) return names;
    st.Bind(1, fold_);
    while (st.Step() == SQLITE_ROW) names.push_back(st.Blob(0));
    return names;
  }

  std::vector<std::string> SubKeyNames() const override {
    std::vector<std::string> names;
    // Keys below this one: their folded path starts with this one's and a "\" (a byte compare of
    // blobs, so no LIKE wildcards get in the way), and no further "\" follows.
    Stmt st(db_->get(), fold_.empty() ? "SELECT path FROM keys ORDER BY path_fold"
                                      : "SELECT path FROM keys WHERE substr(path_fold, 1, length(?1)) = ?1"
                                        " ORDER BY path_fold");
    if (!st.ok()) return names;
    if (!fold_.empty()) st.Bind(1, fold_ + "\\");
    const size_t skip = fold_.empty() ? 0 : path_.size() + 1;
    while (st.Step() == SQLITE_ROW) {
      std::string p = st.Blob(0);
      if (p.size() <= skip) continue;
      std::string rest = p.substr(skip);
      if (rest.find('\\') == std::string::npos) names.push_back(rest);
    }
    return names;
  }

 private:
  std::unique_ptr<Db> db_;
  std::string path_;
  std::string fold_;
};

}  // namespace

std::unique_ptr<RegKey> RegKey::Open(std::string_view path) {
  auto db = std::make_unique<Db>();
  if (!db->Open(false)) return nullptr;
  std::string norm = NormalizePath(path);
  std::string fold = Fold(norm);
  if (fold.empty()) return std::make_unique<SqliteKey>(std::move(db), std::string());
  Stmt st(db->get(), "SELECT path FROM keys WHERE path_fold = ?1");
  if (!st.ok()) return nullptr;  // a store without tables holds no keys
  st.Bind(1, fold);
  if (st.Step() != SQLITE_ROW) return nullptr;
  std::string stored = st.Blob(0);
  return std::make_unique<SqliteKey>(std::move(db), stored);
}

std::unique_ptr<RegKey> RegKey::Create(std::string_view path) {
  auto db = std::make_unique<Db>();
  if (!db->Open(true)) return nullptr;
  std::string norm = NormalizePath(path);
  if (norm.empty()) return std::make_unique<SqliteKey>(std::move(db), std::string());

  // Most calls find the key there: no write lock is taken for them.
  {
    Stmt sel(db->get(), "SELECT path FROM keys WHERE path_fold = ?1");
    if (sel.ok() && sel.Bind(1, Fold(norm)).Step() == SQLITE_ROW) {
      std::string stored = sel.Blob(0);
      return std::make_unique<SqliteKey>(std::move(db), stored);
    }
  }
  // The key and every missing parent, in one transaction; existing keys keep their spelling.
  if (!db->Exec("BEGIN IMMEDIATE")) return nullptr;
  bool ok;
  std::string stored;
  {
    Stmt ins(db->get(), "INSERT OR IGNORE INTO keys(path_fold, path) VALUES(?1, ?2)");
    ok = ins.ok();
    for (size_t j = 0; ok;) {
      j = norm.find('\\', j);
      std::string prefix = norm.substr(0, j);
      ok = ins.Reset().Bind(1, Fold(prefix)).Bind(2, prefix).Step() == SQLITE_DONE;
      if (j == std::string::npos) break;
      ++j;
    }
    Stmt sel(db->get(), "SELECT path FROM keys WHERE path_fold = ?1");
    ok = ok && sel.ok() && sel.Bind(1, Fold(norm)).Step() == SQLITE_ROW;
    if (ok) stored = sel.Blob(0);
  }
  if (!Finish(*db, ok)) return nullptr;
  return std::make_unique<SqliteKey>(std::move(db), stored);
}

bool RegDeleteKeyTree(std::string_view path) {
  std::string fold = Fold(NormalizePath(path));
  if (fold.empty()) return false;  // the machine's root key cannot go
  Db db;
  if (!db.Open(false)) return access(KeyStoreFile().c_str(), F_OK) != 0;  // no store: nothing to delete
  if (!KeyExists(db.get(), fold)) {
    // Also true for a store file that has no tables yet.
    return true;
  }
  db.PrepareWrite();
  if (!db.Exec("BEGIN IMMEDIATE")) return false;
  bool ok;
  {
    Stmt dv(db.get(), "DELETE FROM vals WHERE key_fold = ?1 OR substr(key_fold, 1, length(?2)) = ?2");
    Stmt dk(db.get(), "DELETE FROM keys WHERE path_fold = ?1 OR substr(path_fold, 1, length(?2)) = ?2");
    ok = dv.ok() && dk.ok() && dv.Bind(1, fold).Bind(2, fold + "\\").Step() == SQLITE_DONE &&
         dk.Bind(1, fold).Bind(2, fold + "\\").Step() == SQLITE_DONE;
  }
  return Finish(db, ok);
}

}  // namespace tq
