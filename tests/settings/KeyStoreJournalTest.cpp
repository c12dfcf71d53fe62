// The key store on a workstation laid out by scripts/setup-machine.sh, used by real accounts: a
// member of the suite's group (who may write the store and its journal but not create or delete
// files in the machine root) and a user outside it. A writer killed in the middle of a change
// leaves a hot journal behind; the next member rolls the change back, and a user who may not
// roll it back is told that the store cannot be read, never that a value is missing.
//
// Runs as root: it creates a group and two users with names of its own and removes them after.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/KeyStore.h"
#include "platform/MachineRoot.h"
#include "settings/Settings.h"
#include "support/RunTool.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace tq;
namespace fs = std::filesystem;

const std::string kReg = TQREG_BIN;
const std::string kSetupScript = TQ_SETUP_SCRIPT;

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the primary group
};

// Takes on the account's identity with its groups, as a login does. Only in a child process.
bool Become(const Account& who) {
  return initgroups(who.name.c_str(), who.gid) == 0 && setgid(who.gid) == 0 && setuid(who.uid) == 0;
}

using Outcome = tqtest::ToolRun;

// Runs a program (no shell) as the account, or as this process's user when none is given.
Outcome RunProgram(const std::vector<std::string>& argv, const Account* as = nullptr) {
  return tqtest::RunTool(argv, "", [as] { return !as || Become(*as); });
}

Outcome Tqreg(const std::vector<std::string>& args, const Account& as) {
  std::vector<std::string> argv{kReg};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, &as);
}

// Starts body in a child process as the account; its exit code is 100 when it could not become
// the account.
pid_t StartAsUser(const Account& who, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(Become(who) ? body() : 100);
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int AsUser(const Account& who, const std::function<int()>& body) { return ExitCode(StartAsUser(who, body)); }

// user/groupadd and -del refuse to run while another program holds the account files' locks:
// they are tried again for a while.
int Admin(const std::vector<std::string>& argv) {
  for (int attempt = 0;; ++attempt) {
    Outcome r = RunProgram(argv);
    if (r.status == 0 || attempt == 20) return r.status;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A group standing in for the suite's group, a member of it and a user outside it, with names of
// their own, removed again when the object goes (also when a test failed).
class Accounts {
 public:
  Accounts() {
    std::random_device rd;
    const std::string tag = std::to_string(getpid()) + "x" + std::to_string(rd() % 100000);
    group_ = "tqjg" + tag;
    member_.name = "tqjm" + tag;
    outsider_.name = "tqjo" + tag;
    ok_ = Admin({"/usr/sbin/groupadd", group_}) == 0;
    made_.push_back({"/usr/sbin/groupdel", group_});
    // Each user has a group of its own as its primary group; the member is added to the suite's
    // group as the README tells the administrator to.
    ok_ = ok_ && Admin({"/usr/sbin/useradd", "-M", "-U", "-s", "/usr/sbin/nologin", "-G", group_, member_.name}) == 0;
    made_.push_back({"/usr/sbin/userdel", member_.name});
    made_.push_back({"/usr/sbin/groupdel", member_.name});
    ok_ = ok_ && Admin({"/usr/sbin/useradd", "-M", "-U", "-s", "/usr/sbin/nologin", outsider_.name}) == 0;
    made_.push_back({"/usr/sbin/userdel", outsider_.name});
    made_.push_back({"/usr/sbin/groupdel", outsider_.name});
    ok_ = ok_ && Lookup(member_) && Lookup(outsider_);
    if (const struct group* g = ok_ ? getgrnam(group_.c_str()) : nullptr) groupId_ = g->gr_gid;
  }
  ~Accounts() {
    // Users before groups; a user's own group may already have gone with the user.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) RunProgram(*it);
  }
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  bool ok() const { return ok_; }
  const std::string& group() const { return group_; }
  gid_t groupId() const { return groupId_; }
  const Account& member() const { return member_; }
  const Account& outsider() const { return outsider_; }

 private:
  static bool Lookup(Account& a) {
    const passwd* pw = getpwnam(a.name.c_str());
    if (!pw) return false;
    a.uid = pw->pw_uid;
    a.gid = pw->pw_gid;
    return true;
  }

  bool ok_ = false;
  std::string group_;
  gid_t groupId_ = 0;
  Account member_, outsider_;
  std::vector<std::vector<std::string>> made_;
};

std::string FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A rollback journal's first eight bytes while it holds a change (a zeroed header: none).
const std::string kJournalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);

std::string Journal() { return KeyStoreFile() + "-journal"; }

bool JournalIsHot() { return FileBytes(Journal()).substr(0, 8) == kJournalMagic; }

// REG_HTTPLOC as the store file holds it by itself, its journal not looked at: what a reader that
// read past the journal would get. Read from a copy in a folder of its own, where no journal is.
std::string HttpLocAsTheFileHoldsIt(const fs::path& scratch) {
  fs::create_directories(scratch);
  const fs::path copy = scratch / "copy.db";
  fs::copy_file(KeyStoreFile(), copy, fs::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  std::string got = "(unreadable)";
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM vals WHERE name_fold = CAST('REG_HTTPLOC' AS BLOB)", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      got.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                 static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  fs::remove_all(scratch);
  return got;
}

// SQLite's own check of the whole store file.
std::string IntegrityCheck() {
  sqlite3* db = nullptr;
  std::string result = "(cannot open)";
  if (sqlite3_open_v2(KeyStoreFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else
      result = sqlite3_errmsg(db);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

// Runs SQL on the store file directly, as root, with the journal mode every connection uses.
bool ExecOnStore(const char* sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(KeyStoreFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA journal_mode=PERSIST", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// A few megabytes of other values under a key of their own, in one transaction.
bool SeedBulkValues() {
  return ExecOnStore(
      "INSERT OR IGNORE INTO keys VALUES(CAST('SOFTWARE\\BULK' AS BLOB), CAST('SOFTWARE\\BULK' AS BLOB));"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
      " INSERT OR IGNORE INTO vals(key_fold, name_fold, name, type, data) SELECT CAST('SOFTWARE\\BULK' AS BLOB),"
      " CAST('V' || i AS BLOB), CAST('V' || i AS BLOB), 3, randomblob(1000) FROM n;");
}

// All of those values, read through the key store.
std::string BulkValues() {
  std::string all;
  if (auto key = RegKey::OpenForRead("SOFTWARE\\BULK"))
    for (const std::string& name : key->ValueNames()) all += name + "=" + key->Query(name).value_or(RegValue{}).bytes;
  return all;
}

// One of the suite's programs, run by the member, killed (SIGKILL) in the middle of a change that
// rewrites REG_HTTPLOC and then all the bulk values, in one transaction. With its page cache kept
// small, SQLite writes changed pages into the store file long before the commit, the page with
// REG_HTTPLOC first; the writer is killed before the commit. Only the process dies, not the
// machine, so what it wrote stays in the page cache and its syncs are skipped (they cost seconds).
// Returns false when the writer did not get that far.
bool KillWriterMidChange(const Account& writer) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (!Become(writer)) _exit(100);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(KeyStoreFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(1);
    const char* change =
        "PRAGMA journal_mode=PERSIST; PRAGMA cache_size=8; PRAGMA synchronous=OFF; BEGIN IMMEDIATE;"
        "UPDATE vals SET data = CAST('http://half-written/' AS BLOB)"
        " WHERE key_fold = CAST('SOFTWARE\\TQCONF' AS BLOB) AND name_fold = CAST('REG_HTTPLOC' AS BLOB);";
    if (sqlite3_exec(db, change, nullptr, nullptr, nullptr) != SQLITE_OK || sqlite3_changes(db) != 1) _exit(2);
    if (sqlite3_exec(db, "UPDATE vals SET data = randomblob(1000) WHERE key_fold = CAST('SOFTWARE\\BULK' AS BLOB)",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_changes(db) != 3000)
      _exit(3);
    if (write(ready[1], "r", 1) != 1) _exit(5);
    pause();
    _exit(6);
  }
  close(ready[1]);
  char c = 0;
  const bool reached = pid > 0 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return reached;
}

class KeyStoreJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make accounts and the machine root's owners";
    ASSERT_TRUE(accounts_.ok()) << "could not create the test's group and users";
    ASSERT_EQ(SetUpMachine(), 0);
  }

  int SetUpMachine() {
    const std::string command =
        "TQ_SUITE_GROUP=" + accounts_.group() + " bash " + kSetupScript + " " + root_.root().string() + " >/dev/null";
    return std::system(command.c_str());
  }

  // The values the member's programs had written before the writer was killed.
  void WriteOldValues() {
    ASSERT_EQ(AsUser(member(),
                     [] {
                       WriteSetting(REG_HTTPLOC, "http://old/");
                       WriteSetting(REG_USERID, "kept");
                       return ReadSetting(REG_HTTPLOC) == "http://old/" ? 0 : 1;
                     }),
              0);
  }

  // A killed writer's change lies half in the store file, its journal hot.
  void LeaveACutOffChange() {
    ASSERT_TRUE(SeedBulkValues());
    bulk_ = BulkValues();
    ASSERT_GT(bulk_.size(), 3000000u);
    ASSERT_TRUE(KillWriterMidChange(member()));
    ASSERT_TRUE(JournalIsHot());
    ASSERT_EQ(HttpLocAsTheFileHoldsIt(root_.root().parent_path() / (root_.root().filename().string() + "-copy")),
              "http://half-written/")
        << "the cut-off change never reached the store file: nothing would need rolling back";
  }

  // After the rollback: none of the cut-off change is left, and the file is sound.
  void ExpectChangeUndone() {
    EXPECT_EQ(IntegrityCheck(), "ok");
    EXPECT_TRUE(BulkValues() == bulk_) << "a value the cut-off change rewrote kept its new data";
  }

  // The journal in its place, owned as the set-up made it, holding no change.
  void ExpectJournalKept() {
    struct stat st {};
    ASSERT_EQ(stat(Journal().c_str(), &st), 0) << "the journal was deleted";
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, accounts_.groupId());
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_FALSE(JournalIsHot());
  }

  const Account& member() const { return accounts_.member(); }
  const Account& outsider() const { return accounts_.outsider(); }

  Accounts accounts_;
  TempMachineRoot root_;
  std::string bulk_;  // the bulk values before the cut-off change
};

TEST_F(KeyStoreJournal, SetUpLaysOutTheJournalAndMembersWriteThroughIt) {
  struct stat st {};
  ASSERT_EQ(stat(root_.root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u) << "the machine root must not be writable by the group";
  ASSERT_EQ(stat(KeyStoreFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(st.st_gid, accounts_.groupId());
  ExpectJournalKept();
  // So a member cannot make a file there: the journal must be there before any member writes.
  EXPECT_EQ(AsUser(member(),
                   [&] {
                     int fd = open((root_.root() / "made-by-member").c_str(), O_CREAT | O_WRONLY, 0660);
                     return fd < 0 && errno == EACCES ? 0 : 1;
                   }),
            0);

  // As the README goes on: the administrator provisions values right after the set-up. root
  // reads the still empty store first (SQLite deletes a journal it finds beside an empty store)
  // and then writes first (SQLite gives an empty journal the store's mode when root opens it).
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "");
  ExpectJournalKept();
  ASSERT_EQ(RunProgram({kReg, "add", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_APPLOC", "/d", "/opt/tq", "/f"}).status, 0);
  ExpectJournalKept();
  EXPECT_EQ(AsUser(member(),
                   [] {
                     WriteSetting(REG_HTTPLOC, "http://member/");
                     WriteSetting(REG_USERID, "member2");
                     return ReadSetting(REG_HTTPLOC) == "http://member/" && ReadSetting(REG_USERID) == "member2" &&
                                    ReadSetting(REG_APPLOC) == "/opt/tq"
                                ? 0
                                : 1;
                   }),
            0);
  ExpectJournalKept();

  // Without its journal the store takes no member's change (members cannot make it anew).
  ASSERT_TRUE(fs::remove(Journal()));
  EXPECT_EQ(AsUser(member(),
                   [] {
                     WriteSetting(REG_USERID, "refused");
                     return ReadSetting(REG_USERID) == "member2" ? 0 : 1;
                   }),
            0);
  // The set-up run again lays the journal out anew and repairs what was changed, keeping the values.
  ASSERT_EQ(chmod(KeyStoreFile().c_str(), 0600), 0);
  ASSERT_EQ(chmod(root_.root().c_str(), 0777), 0);
  ASSERT_EQ(SetUpMachine(), 0);
  ASSERT_EQ(stat(root_.root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u);
  ASSERT_EQ(stat(KeyStoreFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  ExpectJournalKept();
  EXPECT_EQ(
      AsUser(member(),
             [] {
               WriteSetting(REG_USERID, "after-repair");
               return ReadSetting(REG_USERID) == "after-repair" && ReadSetting(REG_HTTPLOC) == "http://member/" ? 0 : 1;
             }),
      0);
  // A journal that holds a change is never replaced by the set-up.
  ASSERT_NO_FATAL_FAILURE(LeaveACutOffChange());
  const std::string hot = FileBytes(Journal());
  ASSERT_EQ(SetUpMachine(), 0);
  EXPECT_EQ(FileBytes(Journal()), hot);
}

// Whatever the member's program does first after the kill, it sees the value from before the
// cut-off change, and its own change lands.
TEST_F(KeyStoreJournal, MemberRollsBackAChangeCutOffByAKilledWriter) {
  const struct {
    const char* what;
    std::function<int(const Account&)> run;  // 0 when all went as it should
  } cases[] = {
      {"ReadSetting, then WriteSetting",
       [](const Account& m) {
         return AsUser(m, [] {
           if (ReadSetting(REG_HTTPLOC) != "http://old/") return 1;
           WriteSetting(REG_HTTPLOC, "http://new/");
           return ReadSetting(REG_HTTPLOC) == "http://new/" && ReadSetting(REG_USERID) == "kept" ? 0 : 2;
         });
       }},
      {"a write first",
       [](const Account& m) {
         return AsUser(m, [] {
           auto key = RegKey::Create(kSettingsKey);
           if (!key || !key->Set("REG_HTTPLOC", kRegSz, "http://new/")) return 1;
           if (key->Query("REG_USERID").value_or(RegValue{}).bytes != "kept") return 2;
           return key->Query("REG_HTTPLOC").value_or(RegValue{}).bytes == "http://new/" ? 0 : 3;
         });
       }},
      {"RegKey::Open with its reason",
       [](const Account& m) {
         return AsUser(m, [] {
           RegOpenError why = RegOpenError::kUnreadable;
           auto key = RegKey::Open(kSettingsKey, &why);
           if (!key || why != RegOpenError::kNone) return 1;
           if (key->Query("REG_HTTPLOC").value_or(RegValue{}).bytes != "http://old/") return 2;
           return key->Set("REG_HTTPLOC", kRegSz, "http://new/") ? 0 : 3;
         });
       }},
      {"tqreg query, then add",
       [](const Account& m) {
         Outcome q = Tqreg({"query", "HKLM\\SOFTWARE\\TQCONF"}, m);
         if (q.status != 0 || q.out.find("REG_HTTPLOC    REG_SZ    http://old/") == std::string::npos) return 1;
         Outcome a = Tqreg({"add", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_HTTPLOC", "/d", "http://new/", "/f"}, m);
         if (a.status != 0) return 2;
         Outcome again = Tqreg({"query", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_HTTPLOC"}, m);
         return again.out.find("http://new/") != std::string::npos ? 0 : 3;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(WriteOldValues());
    ASSERT_NO_FATAL_FAILURE(LeaveACutOffChange());
    EXPECT_EQ(c.run(member()), 0);
    ExpectJournalKept();
    ExpectChangeUndone();
    EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://new/");
  }
}

// A reader that may not roll the cut-off change back is told the store cannot be read, and
// changes nothing; a member afterwards still rolls it back.
TEST_F(KeyStoreJournal, ReaderThatCannotRollBackIsToldTheStoreCannotBeRead) {
  const struct {
    const char* what;
    bool outsider;
    mode_t storeMode;
  } cases[] = {
      {"a user outside the group (may read the store, not the journal)", true, 0664},
      {"a member, the store file made read-only", false, 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Account& reader = c.outsider ? outsider() : member();
    ASSERT_NO_FATAL_FAILURE(WriteOldValues());
    ASSERT_NO_FATAL_FAILURE(LeaveACutOffChange());
    ASSERT_EQ(chmod(KeyStoreFile().c_str(), c.storeMode), 0);
    const std::string store = FileBytes(KeyStoreFile()), journal = FileBytes(Journal());

    EXPECT_EQ(AsUser(reader,
                     [] {
                       const std::array<std::string, 3> keys = {std::string(kSettingsKey), "SOFTWARE\\Nowhere", ""};
                       int bad = 0;
                       for (size_t i = 0; i < keys.size(); ++i) {
                         RegOpenError why = RegOpenError::kNone;
                         if (RegKey::OpenForRead(keys[i], &why) || why != RegOpenError::kUnreadable) bad |= 1 << i;
                         why = RegOpenError::kNone;
                         if (RegKey::Open(keys[i], &why) || why != RegOpenError::kUnreadable) bad |= 8 << i;
                       }
                       if (RegDeleteKeyTree("SOFTWARE\\Nowhere")) bad |= 64;  // not "nothing to delete"
                       return bad;
                     }),
              0)
        << "bits: 1-4 OpenForRead, 8-32 Open of the settings key, a missing key, the root key; 64 delete";

    const std::vector<std::vector<std::string>> commands = {
        {"query", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_HTTPLOC"},
        {"query", "HKLM\\SOFTWARE\\Nowhere"},
        {"query", "HKLM", "/s"},
        {"add", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_HTTPLOC", "/d", "http://refused/"},
        {"add", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_HTTPLOC", "/d", "http://refused/", "/f"},
        {"delete", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_HTTPLOC", "/f"},
    };
    for (const auto& args : commands) {
      Outcome r = Tqreg(args, reader);
      EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
      EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("unable to find"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(FileBytes(KeyStoreFile()), store) << "the store file was changed";
    EXPECT_EQ(FileBytes(Journal()), journal) << "the journal was changed";

    ASSERT_EQ(chmod(KeyStoreFile().c_str(), 0664), 0);
    EXPECT_EQ(AsUser(member(), [] { return ReadSetting(REG_HTTPLOC) == "http://old/" ? 0 : 1; }), 0);
    ExpectJournalKept();
    ExpectChangeUndone();
  }
}

// A program that has been reading the store all along (its connection kept from before) meets
// the cut-off change at its next read, and reports the store unreadable too. The reader is a user
// outside the group on a store whose journal others may read, so that its first reads succeed.
TEST_F(KeyStoreJournal, ProgramAlreadyReadingMeetsTheCutOffChangeAtItsNextRead) {
  ASSERT_NO_FATAL_FAILURE(WriteOldValues());
  ASSERT_EQ(chmod(Journal().c_str(), 0664), 0);
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t reader = StartAsUser(outsider(), [&] {
    close(toParent[0]);
    close(toChild[1]);
    auto held = RegKey::Open(kSettingsKey);  // a key kept open over the kill
    // A read whose connection is kept idle for the next one.
    if (ReadSetting(REG_HTTPLOC) != "http://old/") return 1;
    if (!held || write(toParent[1], "r", 1) != 1) return 2;
    char c;
    if (read(toChild[0], &c, 1) != 1) return 3;
    int bad = 0;
    RegOpenError why = RegOpenError::kNone;
    if (RegKey::OpenForRead(kSettingsKey, &why) || why != RegOpenError::kUnreadable) bad |= 8;
    why = RegOpenError::kNone;
    if (RegKey::Open("SOFTWARE\\Nowhere", &why) || why != RegOpenError::kUnreadable) bad |= 16;
    if (ReadSetting(REG_HTTPLOC) == "http://half-written/") bad |= 32;
    if (held->Query("REG_HTTPLOC").value_or(RegValue{}).bytes == "http://half-written/") bad |= 64;
    return bad;
  });
  ASSERT_GT(reader, 0);
  close(toParent[1]);
  close(toChild[0]);
  char c = 0;
  const bool readerReady = read(toParent[0], &c, 1) == 1;
  close(toParent[0]);
  if (readerReady) {
    SeedBulkValues();  // before the kill, as for every cut-off change here (the reader holds no lock)
    EXPECT_TRUE(KillWriterMidChange(member()));
    EXPECT_TRUE(JournalIsHot());
  }
  EXPECT_EQ(write(toChild[1], "g", 1), 1);
  close(toChild[1]);
  EXPECT_EQ(ExitCode(reader), 0) << "1-3 the first reads, 8 OpenForRead, 16 Open, 32 and 64 a half-written value read";
  ASSERT_TRUE(readerReady);
  EXPECT_EQ(AsUser(member(), [] { return ReadSetting(REG_HTTPLOC) == "http://old/" ? 0 : 1; }), 0);
  EXPECT_EQ(IntegrityCheck(), "ok");
}

}  // namespace
