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
//
// The journal (registry.db-journal) stays in its place for good: the members of the suite's group
// may write the store and its journal but may not create or delete files in the machine root, so
// the set-up lays the journal out once and no connection ever deletes it (see KeepJournal and
// kStoreVfs). A writer killed mid-change leaves it hot; the next connection that reads the store
// rolls the change back before it reads, which any member can do. One that may not (it cannot
// write the store or the journal) gets an error from SQLite, never the half-changed file, and
// reports the store as unreadable, never a key or value as missing.
#include "platform/KeyStore.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/Log.h"
#include "platform/MachineRoot.h"
#include "platform/common/KeyPath.h"

namespace tq {

namespace {

constexpr auto kBusyTimeout = std::chrono::seconds(5);

// The VFS every connection to the store uses: the platform's own, except that it never deletes a
// rollback journal. SQLite deletes one whatever the journal mode in two cases: a hot journal rolled
// back by the read that sets a new connection's mode (the mode is still the default then), and a
// journal beside an empty store file. A member cannot delete in the machine root, so the rollback
// would fail and leave the journal hot; root, or whoever owns the folder, could delete it, and
// then no member could write again (members cannot make it anew). Instead the journal's header is
// overwritten with zeros and synced, as a journal kept in place is ended (PERSIST mode): a journal
// whose header is zero is never hot.
constexpr const char* kStoreVfs = "tq-keystore";
constexpr size_t kJournalHeaderSize = 28;

sqlite3_vfs* PlatformVfs() {
  static sqlite3_vfs* const base = sqlite3_vfs_find(nullptr);
  return base;
}

int EndJournalInPlace(sqlite3_vfs*, const char* path, int syncDir) {
  if (!std::string_view(path).ends_with("-journal")) return PlatformVfs()->xDelete(PlatformVfs(), path, syncDir);
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_size > 0) {
    static const char zeros[kJournalHeaderSize] = {};
    ok = pwrite(fd, zeros, sizeof zeros, 0) == static_cast<ssize_t>(sizeof zeros) && fdatasync(fd) == 0;
  }
  close(fd);  // SQLite holds no lock on the journal, so closing this descriptor drops none
  return ok ? SQLITE_OK : SQLITE_IOERR_DELETE;
}

// Registers kStoreVfs once. It is a copy of the platform's VFS with xDelete replaced: the copy's
// methods see the same settings (file size, path limit, the locking-style finder in pAppData),
// and none of them tells one VFS object from the other.
const char* StoreVfs() {
  static const char* const name = [] {
    static sqlite3_vfs vfs = *PlatformVfs();
    vfs.zName = kStoreVfs;
    vfs.pNext = nullptr;
    vfs.xDelete = EndJournalInPlace;
    sqlite3_vfs_register(&vfs, 0);
    return kStoreVfs;
  }();
  return name;
}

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

using keypath::Fold;
using keypath::InPolicyLayer;

std::string NormalizePath(std::string_view path) { return keypath::Normalize(path); }

// Which file a connection reads: a connection is used again only while the store's path still
// names the same file (a file renamed over it, or deleted and made again, is another inode) with
// the same owner and mode. What SQLite decided when it opened the file (read-write, or read-only
// for a file this user may not write) then still holds.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const FileId&) const = default;
};

// The store file's identity; empty when it cannot be looked at, and then *absent says whether
// that is because there is no such file (rather than, say, a folder this user may not enter).
std::optional<FileId> StatStore(const std::string& file, bool* absent = nullptr) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    if (absent) *absent = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
  }
  if (absent) *absent = false;
  return FileId{st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid};
}

// Whose rights a connection was opened with. Only changes need it: a read reads the same through
// a read-write and a read-only connection, so reads skip these two system calls.
struct Ids {
  uid_t euid = geteuid();
  gid_t egid = getegid();
  bool operator==(const Ids&) const = default;
};

// Bumped in every child made by fork(), so that a process can tell cheaply (getpid() is a system
// call) whether the connections it holds were opened by itself or inherited from its parent.
std::atomic<unsigned> forkGeneration{0};

unsigned ProcessGeneration() {
  static const bool hooked = [] {
    pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)hooked;
  return forkGeneration.load(std::memory_order_relaxed);
}

// The statements a connection keeps prepared. Each is reset right after use, so an idle
// connection holds no lock on the file.
enum StmtId : size_t {
  kSelectKey,
  kSelectValue,
  kUpsertValue,
  kDeleteValue,
  kValueNames,
  kAllKeys,
  kKeysBelow,
  kInsertKey,
  kDeleteTreeValues,
  kDeleteTreeKeys,
  kBegin,
  kBeginRead,
  kCommit,
  kRollback,
  kStmtCount
};

constexpr std::array<const char*, kStmtCount> kSql = {
    "SELECT path FROM keys WHERE path_fold = ?1",
    "SELECT type, data FROM vals WHERE key_fold = ?1 AND name_fold = ?2",
    // One statement, one transaction: the value is written only while its key still exists (a
    // key deleted by another process after this one opened it takes no new values).
    "INSERT INTO vals(key_fold, name_fold, name, type, data) SELECT ?1, ?2, ?3, ?4, ?5"
    " WHERE ?1 = x'' OR EXISTS(SELECT 1 FROM keys WHERE path_fold = ?1)"
    " ON CONFLICT(key_fold, name_fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key_fold = ?1 AND name_fold = ?2",
    "SELECT name FROM vals WHERE key_fold = ?1 ORDER BY name_fold",
    "SELECT path FROM keys ORDER BY path_fold",
    // Keys below a key: their folded path starts with its own and a "\" (a byte compare of blobs,
    // so no LIKE wildcards get in the way).
    "SELECT path FROM keys WHERE substr(path_fold, 1, length(?1)) = ?1 ORDER BY path_fold",
    "INSERT OR IGNORE INTO keys(path_fold, path) VALUES(?1, ?2)",
    "DELETE FROM vals WHERE key_fold = ?1 OR substr(key_fold, 1, length(?2)) = ?2",
    "DELETE FROM keys WHERE path_fold = ?1 OR substr(path_fold, 1, length(?2)) = ?2",
    "BEGIN IMMEDIATE",
    // A read key's transaction: it takes the shared lock at its first read and keeps it, so every
    // later read of that key sees the same state of the file.
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
};

// One SQLite connection to the store file. Opening one and reading its schema costs far more
// than a query, so a process keeps its idle connections (see Pool) and uses them again. Nothing
// read is kept between transactions: SQLite checks the file's change counter when each read
// transaction starts and drops its page cache and schema when another connection changed the file.
class Conn {
 public:
  // Opens the store file. Without create, a missing file fails (why: kNotFound); a file that
  // cannot be written is opened for reading only. Any other failure is kUnreadable.
  static std::unique_ptr<Conn> Open(const std::string& file, bool create, RegOpenError& why) {
    // The file is looked at before and after the open: when both agree, the connection reads the
    // file they describe, and not one that was renamed away in between.
    why = RegOpenError::kUnreadable;
    for (int attempt = 0; attempt < 3; ++attempt) {
      bool absent = false;
      std::optional<FileId> before = StatStore(file, &absent);
      if (!before && !create) {
        if (absent) why = RegOpenError::kNotFound;
        return nullptr;
      }
      auto conn = std::unique_ptr<Conn>(new Conn);
      if (!conn->OpenFile(file, create)) return nullptr;
      std::optional<FileId> after = StatStore(file, &absent);
      if (!after) {  // deleted while it was opened
        if (absent) why = RegOpenError::kNotFound;
        return nullptr;
      }
      if (before && *before != *after) continue;
      if (!conn->KeepJournal()) return nullptr;
      conn->id_ = *after;
      why = RegOpenError::kNone;
      return conn;
    }
    return nullptr;
  }

  ~Conn() {
    for (sqlite3_stmt* st : stmts_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* db() const { return db_; }
  const FileId& id() const { return id_; }
  const Ids& ids() const { return ids_; }
  unsigned generation() const { return generation_; }
  std::mutex& mutex() { return mutex_; }

  // The statement, prepared on first use; null when it cannot be, and then PrepareFailure()
  // says why (SQLITE_ERROR for a store file without tables). A failure is not remembered: the
  // tables may be there next time.
  sqlite3_stmt* Statement(StmtId id) {
    if (!stmts_[id]) {
      prepareRc_ = sqlite3_prepare_v3(db_, kSql[id], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[id], nullptr);
      if (prepareRc_ != SQLITE_OK) {
        sqlite3_finalize(stmts_[id]);
        stmts_[id] = nullptr;
      }
    }
    return stmts_[id];
  }
  int PrepareFailure() const { return prepareRc_; }

  // The tables, for a connection that is about to create keys: a new store file has none. Once a
  // connection has seen them they stay; a file replaced by another is another connection.
  bool EnsureSchema() {
    if (!schemaReady_) schemaReady_ = Exec(kSchema);
    return schemaReady_;
  }
  bool Run(StmtId id);  // a statement without parameters or rows (BEGIN, COMMIT, ROLLBACK)

  // True when the connection may go back to the pool: no transaction left open, every statement
  // reset (so no lock is held while it waits there).
  bool Idle() {
    for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st; st = sqlite3_next_stmt(db_, st))
      if (sqlite3_stmt_busy(st)) sqlite3_reset(st);
    if (!sqlite3_get_autocommit(db_)) Run(kRollback);
    return sqlite3_get_autocommit(db_) != 0;
  }

 private:
  Conn() = default;

  bool OpenFile(const std::string& file, bool create) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &db_, flags, StoreVfs()) != SQLITE_OK) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
      if (create) return false;
      if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, StoreVfs()) != SQLITE_OK) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
      }
    }
    sqlite3_busy_handler(db_, WaitWhileBusy, &busySince_);
    return true;
  }

  // Every connection, readers and root's too, keeps the journal in place (PERSIST): a change ends
  // by zeroing the journal's header, never by deleting the file. A deleted journal could not be
  // made again by a member, and a DELETE-mode connection that rolled back a hot journal would fail
  // to delete it. This is the connection's first read (setting the mode reads the schema), so a
  // hot journal is rolled back here, or, for a user who may not, the connection fails here.
  bool KeepJournal() {
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=PERSIST", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW;
    // The pragma answers the mode now in force, which is the old one when it could not change it.
    ok = ok && std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "persist";
    sqlite3_finalize(st);
    return ok;
  }

  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  sqlite3* db_ = nullptr;
  FileId id_;
  // Value-initialised: a const member needs an initialiser for every compiler to accept the
  // defaulted constructor.
  const Ids ids_{};
  const unsigned generation_ = ProcessGeneration();
  std::mutex mutex_;  // one RegKey may be used from several threads
  std::chrono::steady_clock::time_point busySince_{};
  int prepareRc_ = SQLITE_OK;
  bool schemaReady_ = false;
  std::array<sqlite3_stmt*, kStmtCount> stmts_{};
};

// One use of a kept statement: binds, steps, reads columns, and resets it when it goes out of
// scope, which ends its read transaction.
class Use {
 public:
  Use(Conn& conn, StmtId id) : st_(conn.Statement(id)) {}
  ~Use() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  bool ok() const { return st_ != nullptr; }
  Use& Bind(int i, std::string_view s) {
    // SQLITE_TRANSIENT copies; a zero-length blob must still be a blob, not NULL.
    sqlite3_bind_blob(st_, i, s.empty() ? "" : s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Use& Bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  int Step() { return st_ ? sqlite3_step(st_) : SQLITE_MISUSE; }
  Use& Reset() {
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
  sqlite3_stmt* st_;
};

bool Conn::Run(StmtId id) {
  Use st(*this, id);
  return st.Step() == SQLITE_DONE;
}

// The idle connections of this process, for each store file it uses (the shared store and the
// administrator's layer). A connection is taken
// for the life of one RegKey (or one RegDeleteKeyTree) and given back afterwards, so two keys
// never share one, and a thread never waits for another's query. Before one is used again the
// file is looked at: a connection to a file that is no longer the store, or to another machine
// root's store, is closed, and a fresh one opened.
class Pool {
 public:
  // This process's pool. A child made by fork() does not use its parent's connections (SQLite
  // forbids it; their locks belong to the parent), nor a mutex another thread may have held at
  // the fork: it starts a pool of its own, and the inherited one is left alone.
  static Pool& Get() {
    static std::atomic<Pool*> current{nullptr};
    const unsigned generation = ProcessGeneration();
    Pool* pool = current.load(std::memory_order_acquire);
    if (pool && pool->generation_ == generation) return *pool;
    auto* fresh = new Pool(generation);
    if (current.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread of this process made one first
    return *pool;
  }

  // A connection for the store file: a kept one while it still fits, else a new one. For a
  // change (write) it must also have been opened with this process's present rights. Null when
  // there is none, and then why says if that is for want of a store file.
  std::unique_ptr<Conn> Take(const std::string& file, bool create, bool write, RegOpenError& why) {
    bool absent = false;
    std::optional<FileId> id = StatStore(file, &absent);
    std::unique_ptr<Conn> conn;
    std::vector<std::unique_ptr<Conn>> stale;
    const std::string shared = KeyStoreFile(), policy = PolicyStoreFile();
    {
      std::lock_guard lock(mutex_);
      // Another machine root's stores are no longer used: their connections go.
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (it->first == shared || it->first == policy) {
          ++it;
          continue;
        }
        for (auto& c : it->second) stale.push_back(std::move(c));
        it = idle_.erase(it);
      }
      std::vector<std::unique_ptr<Conn>>& idle = idle_[file];
      if (!id) {
        for (auto& c : idle) stale.push_back(std::move(c));
        idle.clear();
      }
      while (!conn && !idle.empty()) {
        std::unique_ptr<Conn> c = std::move(idle.back());
        idle.pop_back();
        if (c->id() == *id && (!write || c->ids() == Ids()))
          conn = std::move(c);
        else
          stale.push_back(std::move(c));
      }
    }
    if (!id && !create) {
      why = absent ? RegOpenError::kNotFound : RegOpenError::kUnreadable;
      return nullptr;
    }
    why = RegOpenError::kNone;
    return conn ? std::move(conn) : Conn::Open(file, create, why);
  }

  void Give(std::unique_ptr<Conn> conn, const std::string& file) {
    if (conn->generation() != generation_ || !conn->Idle()) return;  // closed here
    std::lock_guard lock(mutex_);
    auto it = idle_.find(file);
    if (it != idle_.end() && it->second.size() < kMaxIdle) it->second.push_back(std::move(conn));
  }

 private:
  static constexpr size_t kMaxIdle = 4;
  explicit Pool(unsigned generation) : generation_(generation) {}

  const unsigned generation_;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::unique_ptr<Conn>>> idle_;
};

// A connection taken from the pool for a while. Without one, why() says why.
class Lease {
 public:
  Lease(const std::string& file, bool create, bool write)
      : file_(file), conn_(Pool::Get().Take(file_, create, write, why_)) {}
  ~Lease() {
    if (conn_) Pool::Get().Give(std::move(conn_), file_);
  }
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = delete;
  explicit operator bool() const { return conn_ != nullptr; }
  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }
  RegOpenError why() const { return why_; }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  RegOpenError why_ = RegOpenError::kNone;
  std::unique_ptr<Conn> conn_;
};

// Looks a key up: kNone with its stored spelling in *stored, kNotFound, or kUnreadable when the
// store could not be read (then nothing is known about the key). The machine's root key is looked
// up too, as a read of the store: it has no row, and is there unless the store is unreadable.
RegOpenError FindKey(Conn& conn, const std::string& fold, std::string* stored = nullptr) {
  Use st(conn, kSelectKey);
  int rc = st.ok() ? st.Bind(1, fold).Step() : conn.PrepareFailure();
  // A store file without tables (SQLITE_ERROR, "no such table") holds no keys.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && rc != SQLITE_ERROR) return RegOpenError::kUnreadable;
  if (fold.empty()) {
    if (stored) stored->clear();
    return RegOpenError::kNone;
  }
  if (rc != SQLITE_ROW) return RegOpenError::kNotFound;
  if (stored) *stored = st.Blob(0);
  return RegOpenError::kNone;
}

// The stored spelling of a key's path; empty when the key is missing or cannot be read.
std::optional<std::string> StoredPath(Conn& conn, const std::string& fold) {
  std::string stored;
  if (FindKey(conn, fold, &stored) != RegOpenError::kNone) return std::nullopt;
  return stored;
}

// An open that gave no key: says why, when the caller asked.
std::unique_ptr<RegKey> NoKey(RegOpenError* why, RegOpenError reason) {
  if (why) *why = reason;
  return nullptr;
}

// The administrator's layer ("SOFTWARE\Policies" and every key below it, keypath::InPolicyLayer)
// lives in a store file of its own that only root writes; everything else in the shared store.
std::string StoreFileFor(const std::string& fold) { return InPolicyLayer(fold) ? PolicyStoreFile() : KeyStoreFile(); }

// A shared store (group-writable, as the set-up lays it out for the suite's users) is written
// only with its journal in place as the set-up made it: the members cannot make one in the machine
// root, and one a writer made itself (root's, 0644) would lock every member out of later writes.
// Then the write is refused and the reason logged, rather than a journal being made.
std::optional<std::string> JournalProblem(const std::string& store) {
  struct stat st {};
  if (::stat(store.c_str(), &st) != 0 || (st.st_mode & S_IWGRP) == 0) return std::nullopt;  // a private store
  const std::string journal = store + "-journal";
  struct stat js {};
  if (::lstat(journal.c_str(), &js) != 0)
    return "the key store's journal " + journal + " is missing: run tqsuite-setup to lay it out";
  if (!S_ISREG(js.st_mode) || js.st_gid != st.st_gid || (js.st_mode & 0060) != 0060 || (js.st_mode & S_IWOTH) != 0)
    return "the key store's journal " + journal + " has the wrong owner or mode: run tqsuite-setup to repair it";
  return std::nullopt;
}

// Refuses a write to a shared store whose journal is not in place, and says why in the log.
bool JournalReady(const std::string& store) {
  if (std::optional<std::string> problem = JournalProblem(store)) {
    Log(LogLevel::Error, *problem);
    return false;
  }
  return true;
}

// Who may write the administrator's layer: root, or whoever owns the machine root (a machine
// root of one's own, as tests and the demo lay out).
bool MayProvision() {
  if (::geteuid() == 0) return true;
  struct stat st {};
  return ::stat(MachineRoot().c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// The administrator's layer is believed only when root (or the user running the program, for a
// store of one's own) wrote it and nobody else can: otherwise it is unreadable, never a value.
RegOpenError CheckPolicyFile(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? RegOpenError::kNotFound : RegOpenError::kUnreadable;
  const bool trustedOwner = st.st_uid == 0 || st.st_uid == ::geteuid();
  if (!S_ISREG(st.st_mode) || !trustedOwner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return RegOpenError::kUnreadable;
  return RegOpenError::kNone;
}

// Ends a write transaction: commits when everything went well, else rolls back.
bool Finish(Conn& conn, bool ok) {
  if (ok && conn.Run(kCommit)) return true;
  conn.Run(kRollback);
  return false;
}

class SqliteKey final : public RegKey {
 public:
  // A read-only key comes with its read transaction already begun on conn; it ends it.
  SqliteKey(Lease conn, std::string path, bool readOnly = false)
      : conn_(std::move(conn)), path_(std::move(path)), fold_(Fold(path_)), readOnly_(readOnly) {}

  ~SqliteKey() override {
    // Ending the read transaction drops the shared lock, which a writer in another process is
    // waiting for. A connection inherited across fork() is not this process's to touch: it is
    // closed when the lease gives it back.
    if (readOnly_ && conn_->generation() == ProcessGeneration()) {
      std::lock_guard lock(conn_->mutex());
      if (!sqlite3_get_autocommit(conn_->db())) conn_->Run(kCommit);
    }
  }
  SqliteKey(const SqliteKey&) = delete;
  SqliteKey& operator=(const SqliteKey&) = delete;

  const std::string& Path() const override { return path_; }

  std::optional<RegValue> Query(std::string_view name) const override {
    std::string nameFold = Fold(name);
    std::lock_guard lock(conn_->mutex());
    // A key opened for reading sees one state of the file, so the same value asked for again (as
    // a setting is read: its size, then its data) is the answer already read.
    if (readOnly_ && lastRead_ && lastRead_->first == nameFold) return lastRead_->second;
    Use st(*conn_, kSelectValue);
    const int rc = st.ok() ? st.Bind(1, fold_).Bind(2, nameFold).Step() : SQLITE_MISUSE;
    std::optional<RegValue> value;
    if (rc == SQLITE_ROW) value = RegValue{static_cast<uint32_t>(st.Int(0)), st.Blob(1)};
    // Only an answer, never a failure to read, is kept.
    if (readOnly_ && (rc == SQLITE_ROW || rc == SQLITE_DONE)) lastRead_.emplace(std::move(nameFold), value);
    return value;
  }

  bool Set(std::string_view name, uint32_t type, std::string_view bytes) override {
    if (readOnly_ || !JournalReady(conn_.file())) return false;
    std::lock_guard lock(conn_->mutex());
    Use st(*conn_, kUpsertValue);
    if (!st.ok()) return false;
    st.Bind(1, fold_).Bind(2, Fold(name)).Bind(3, name).Bind(4, static_cast<int64_t>(type)).Bind(5, bytes);
    if (st.Step() != SQLITE_DONE) return false;
    return sqlite3_changes(conn_->db()) > 0;
  }

  bool DeleteValue(std::string_view name) override {
    if (readOnly_ || !JournalReady(conn_.file())) return false;
    std::lock_guard lock(conn_->mutex());
    Use st(*conn_, kDeleteValue);
    return st.ok() && st.Bind(1, fold_).Bind(2, Fold(name)).Step() == SQLITE_DONE;
  }

  std::vector<std::string> ValueNames() const override {
    std::lock_guard lock(conn_->mutex());
    std::vector<std::string> names;
    Use st(*conn_, kValueNames);
    if (!st.ok()) return names;
    st.Bind(1, fold_);
    while (st.Step() == SQLITE_ROW) names.push_back(st.Blob(0));
    return names;
  }

  std::vector<std::string> SubKeyNames() const override {
    std::lock_guard lock(conn_->mutex());
    std::vector<std::string> names;
    Use st(*conn_, fold_.empty() ? kAllKeys : kKeysBelow);
    if (!st.ok()) return names;
    if (!fold_.empty()) st.Bind(1, fold_ + "\\");
    // Only the next level down: no further "\" after this key's path.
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
  Lease conn_;
  std::string path_;
  std::string fold_;
  const bool readOnly_;
  mutable std::optional<std::pair<std::string, std::optional<RegValue>>> lastRead_;  // folded name, answer
};

// A connection to read the store that holds the key path; without one, *why says why (an
// administrator's layer that others could have written counts as unreadable).
std::optional<Lease> ReadLease(const std::string& fold, RegOpenError& why) {
  const std::string file = StoreFileFor(fold);
  if (InPolicyLayer(fold) && (why = CheckPolicyFile(file)) != RegOpenError::kNone) return std::nullopt;
  Lease conn(file, false, false);
  why = conn.why();
  if (!conn) return std::nullopt;
  return conn;
}

}  // namespace

std::unique_ptr<RegKey> RegKey::Open(std::string_view path, RegOpenError* why) {
  std::string fold = Fold(NormalizePath(path));
  RegOpenError reason = RegOpenError::kNone;
  std::optional<Lease> lease = ReadLease(fold, reason);
  if (!lease) return NoKey(why, reason);
  Lease conn = std::move(*lease);
  std::string stored;
  RegOpenError found;
  {
    std::lock_guard lock(conn->mutex());
    found = FindKey(*conn, fold, &stored);  // a store without tables holds no keys
  }
  if (found != RegOpenError::kNone) return NoKey(why, found);
  if (why) *why = RegOpenError::kNone;
  return std::make_unique<SqliteKey>(std::move(conn), std::move(stored));
}

std::unique_ptr<RegKey> RegKey::OpenForRead(std::string_view path, RegOpenError* why) {
  std::string fold = Fold(NormalizePath(path));
  RegOpenError reason = RegOpenError::kNone;
  std::optional<Lease> lease = ReadLease(fold, reason);
  if (!lease) return NoKey(why, reason);
  Lease conn = std::move(*lease);
  std::string stored;
  {
    std::lock_guard lock(conn->mutex());
    if (!conn->Run(kBeginRead)) return NoKey(why, RegOpenError::kUnreadable);
    // The key's own row is the transaction's first read: from here on the key reads one state of
    // the file. The root key is looked up too (it has no row), only to begin the snapshot now.
    if (RegOpenError found = FindKey(*conn, fold, &stored); found != RegOpenError::kNone) {
      conn->Run(kRollback);  // a missing key (or a store without tables) holds no lock
      return NoKey(why, found);
    }
  }
  if (why) *why = RegOpenError::kNone;
  return std::make_unique<SqliteKey>(std::move(conn), std::move(stored), true);
}

std::unique_ptr<RegKey> RegKey::Create(std::string_view path) {
  std::string norm = NormalizePath(path);
  std::string fold = Fold(norm);
  const bool policy = InPolicyLayer(fold);
  // Only the administrator provisions that layer; its file is theirs alone and world-readable.
  if (policy && !MayProvision()) return nullptr;
  const std::string file = StoreFileFor(fold);
  if (policy && CheckPolicyFile(file) == RegOpenError::kUnreadable) return nullptr;
  if (!JournalReady(file)) return nullptr;
  Lease conn(file, true, true);
  if (!conn) return nullptr;
  if (policy) ::chmod(file.c_str(), 0644);
  std::optional<std::string> stored;
  {
    std::lock_guard lock(conn->mutex());
    if (!conn->EnsureSchema()) return nullptr;
    if (norm.empty()) return std::make_unique<SqliteKey>(std::move(conn), std::string());
    // Most calls find the key there: no write lock is taken for them.
    stored = StoredPath(*conn, fold);
    if (!stored) {
      // The key and every missing parent, in one transaction; existing keys keep their spelling.
      if (!conn->Run(kBegin)) return nullptr;
      bool ok;
      {
        Use ins(*conn, kInsertKey);
        ok = ins.ok();
        for (size_t j = 0; ok;) {
          j = norm.find('\\', j);
          std::string prefix = norm.substr(0, j);
          ok = ins.Reset().Bind(1, Fold(prefix)).Bind(2, prefix).Step() == SQLITE_DONE;
          if (j == std::string::npos) break;
          ++j;
        }
      }
      if (ok) stored = StoredPath(*conn, fold);
      if (!Finish(*conn, ok && stored)) return nullptr;
    }
  }
  return std::make_unique<SqliteKey>(std::move(conn), std::move(*stored));
}

bool RegDeleteKeyTree(std::string_view path) {
  std::string fold = Fold(NormalizePath(path));
  if (fold.empty()) return false;  // the machine's root key cannot go
  if (InPolicyLayer(fold) && !MayProvision()) return false;
  const std::string file = StoreFileFor(fold);
  if (!JournalReady(file)) return false;
  Lease conn(file, false, true);
  if (!conn) return conn.why() == RegOpenError::kNotFound;  // no store: nothing to delete
  std::lock_guard lock(conn->mutex());
  // Also true for a store file that has no tables yet; false for one that cannot be read.
  if (RegOpenError found = FindKey(*conn, fold); found != RegOpenError::kNone) return found == RegOpenError::kNotFound;
  if (!conn->Run(kBegin)) return false;
  bool ok;
  {
    Use dv(*conn, kDeleteTreeValues);
    Use dk(*conn, kDeleteTreeKeys);
    const std::string below = fold + "\\";
    ok = dv.ok() && dk.ok() && dv.Bind(1, fold).Bind(2, below).Step() == SQLITE_DONE &&
         dk.Bind(1, fold).Bind(2, below).Step() == SQLITE_DONE;
  }
  return Finish(*conn, ok);
}

bool InAdministratorsLayer(std::string_view path) { return InPolicyLayer(Fold(NormalizePath(path))); }

bool MayWriteAdministratorsLayer() { return MayProvision(); }

std::string KeyStoreFileFor(std::string_view path) { return StoreFileFor(Fold(NormalizePath(path))); }

std::optional<std::string> KeyStoreWriteProblem(std::string_view path) {
  return JournalProblem(StoreFileFor(Fold(NormalizePath(path))));
}

}  // namespace tq
