// A key opened for reading holds one read transaction, and with it the store file's shared lock,
// from its open to its destructor. These tests check what that may and may not do: every read of
// the key sees one state of the store, a writer in another process waits only while the key lives
// and then completes, nothing stays locked once it is gone, and a missing key or a read-only store
// behave as they do for a plain open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/KeyStore.h"
#include "platform/MachineRoot.h"
#include "settings/Settings.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace tq;
using Clock = std::chrono::steady_clock;

// The store's lock bytes (SQLite's rollback-journal locking on POSIX): a writer ready to commit
// holds a write lock on the pending byte while it waits for the readers' shared locks to go; every
// reader holds a read lock inside the shared range.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

// Looks at the store file's locks through a descriptor of its own. Closing a descriptor drops
// every POSIX lock its process holds on the file, so a probe is made before this process takes any
// lock it wants to keep and closed only once it holds none.
class LockProbe {
 public:
  LockProbe() : fd_(open(KeyStoreFile().c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~LockProbe() {
    if (fd_ >= 0) close(fd_);
  }
  LockProbe(const LockProbe&) = delete;
  LockProbe& operator=(const LockProbe&) = delete;

  // The lock another process holds on [start, start + len) that would stop a lock of the given
  // type: F_UNLCK when there is none. F_GETLK never reports this process's own locks.
  short Foreign(off_t start, off_t len, short type) const {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return fd_ >= 0 && fcntl(fd_, F_GETLK, &fl) == 0 ? fl.l_type : -1;
  }

 private:
  int fd_;
};

// Runs body in a child process and returns its pid; the child ends with _exit.
pid_t StartChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int InChild(const std::function<int()>& body) { return ExitCode(StartChild(body)); }

// True once cond holds, false when the deadline passes first.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = Clock::now() + deadline;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Whether the child has ended, without waiting for it.
bool Exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// A writer in another process that starts while a read key is open: it cannot commit while the key
// lives, the key meanwhile goes on reading the state it opened on (the size and then the data, as
// ReadSetting asks), and once the key is released the write completes within its bounded wait.
TEST(KeyStoreRead, WriterWaitsForTheReadKeyOnlyWhileItLives) {
  TempMachineRoot root;
  WriteSetting(REG_HTTPLOC, "http://short/");
  WriteSetting(REG_USERID, "before");
  const std::string longer = "http://a-much-longer-location.example/";

  // The writer is forked before the key is opened and then told to go: a child forked while
  // this process holds a lock would inherit SQLite's record of it and could never write.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t writer = StartChild([&] {
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 1) return 9;
    auto w = RegKey::Create(kSettingsKey);
    if (!w) return 1;
    if (!w->Set("REG_HTTPLOC", kRegSz, longer)) return 2;
    if (!w->Set("REG_USERID", kRegSz, "after")) return 3;
    return ReadSetting(REG_HTTPLOC) == longer && ReadSetting(REG_USERID) == "after" ? 0 : 4;
  });
  ASSERT_GT(writer, 0);
  close(go[0]);

  LockProbe probe;
  auto key = RegKey::OpenForRead(kSettingsKey);
  ASSERT_TRUE(key);
  auto sized = key->Query("REG_HTTPLOC");
  ASSERT_TRUE(sized);
  const auto namesBefore = key->ValueNames();
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  // The writer has its change ready and waits for this key's shared lock.
  ASSERT_TRUE(WaitFor([&] { return probe.Foreign(kPendingByte, 1, F_RDLCK) == F_WRLCK; }))
      << "the writer never reached its commit";
  EXPECT_FALSE(Exited(writer)) << "the writer committed while a read key was open";

  auto data = key->Query("REG_HTTPLOC");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->bytes, sized->bytes) << "the second query read another state of the store";
  EXPECT_EQ(data->bytes, "http://short/");
  EXPECT_EQ(key->Query("REG_USERID").value_or(RegValue{}).bytes, "before");
  EXPECT_EQ(key->ValueNames(), namesBefore);

  key.reset();
  EXPECT_EQ(ExitCode(writer), 0) << "the write did not complete once the read key was released";
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), longer);
  EXPECT_EQ(ReadSetting(REG_USERID), "after");
}

// Once a read is over, nothing of it holds the store: no other process sees a lock of this one.
TEST(KeyStoreRead, NothingStaysLockedAfterARead) {
  TempMachineRoot root;
  WriteSetting(REG_HTTPLOC, "http://x/");
  WriteSetting(REG_USERID, "user");
  const struct {
    const char* what;
    std::function<void()> read;
  } cases[] = {
      {"ReadSetting", [] { EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://x/"); }},
      {"ReadSetting of a missing value", [] { EXPECT_EQ(ReadSetting(REG_HOMEPAGE), ""); }},
      {"ReadConfValue", [] { EXPECT_EQ(ReadConfValue("REG_USERID"), "user"); }},
      {"a read key destroyed", [] { EXPECT_TRUE(RegKey::OpenForRead(kSettingsKey)->Query("REG_USERID")); }},
      {"a missing key that failed to open", [] { EXPECT_FALSE(RegKey::OpenForRead("SOFTWARE\\Nowhere")); }},
      {"the root key destroyed", [] { EXPECT_FALSE(RegKey::OpenForRead("")->SubKeyNames().empty()); }},
  };
  for (const auto& c : cases) {
    c.read();
    // Asked from another process: would a writer's exclusive lock on the whole lock range be stopped?
    EXPECT_EQ(InChild([] {
                LockProbe probe;
                return probe.Foreign(kPendingByte, 2 + kSharedSize, F_WRLCK) == F_UNLCK &&
                               probe.Foreign(kSharedFirst, kSharedSize, F_WRLCK) == F_UNLCK
                           ? 0
                           : 1;
              }),
              0)
        << c.what;
    // And a writer in another process gets through.
    EXPECT_EQ(InChild([] {
                auto key = RegKey::Create(kSettingsKey);
                return key && key->Set("REG_APPLOC", kRegSz, "C:\\TQ") ? 0 : 1;
              }),
              0)
        << c.what;
  }
}

// ReadSetting against a writer in another process that keeps changing the value's length: every
// read is one whole value that was written, never the empty text a value that grew between the
// size query and the data query used to read as, nor a cut one.
TEST(KeyStoreRead, ReadSettingNeverReadsAHalfChangedValue) {
  TempMachineRoot root;
  auto value = [](int i) { return "http://h/" + std::string(static_cast<size_t>(1 + (i * 7) % 40), 'a' + i % 26); };
  WriteSetting(REG_HTTPLOC, value(0));
  std::set<std::string> written;
  for (int i = 0; i < 200; ++i) written.insert(value(i));
  const pid_t writer = StartChild([&] {
    for (int i = 1; i < 200; ++i) {
      auto key = RegKey::Create(kSettingsKey);
      if (!key || !key->Set("REG_HTTPLOC", kRegSz, value(i))) return 1;
    }
    return 0;
  });
  ASSERT_GT(writer, 0);
  int reads = 0, bad = 0;
  std::string firstBad;
  while (!Exited(writer)) {
    std::string got = ReadSetting(REG_HTTPLOC);
    ++reads;
    if (!written.count(got) && bad++ == 0) firstBad = got;
  }
  EXPECT_EQ(ExitCode(writer), 0) << "a write failed while this process kept reading";
  EXPECT_EQ(bad, 0) << "of " << reads << " reads, first: \"" << firstBad << "\"";
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), value(199));
}

// What a read key refuses, and where it cannot open at all, as for a plain open.
TEST(KeyStoreRead, MissingKeysDoNotOpenAndReadKeysDoNotWrite) {
  TempMachineRoot root;
  EXPECT_FALSE(RegKey::OpenForRead(kSettingsKey)) << "no store file";
  EXPECT_FALSE(std::filesystem::exists(KeyStoreFile())) << "reading must not make the store";
  EXPECT_FALSE(RegKey::OpenForRead("")) << "no store file, not even the root key";
  WriteSetting(REG_HTTPLOC, "http://kept/");
  for (const char* missing : {"SOFTWARE\\Nowhere", "SOFTWARE\\TQCONF\\Below", "NOPE\\TQCONF"})
    EXPECT_FALSE(RegKey::OpenForRead(missing)) << missing;

  auto key = RegKey::OpenForRead("\\software\\tqconf\\");  // names compare without case
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Path(), "SOFTWARE\\TQCONF") << "the stored spelling";
  EXPECT_FALSE(key->Set("REG_HTTPLOC", kRegSz, "http://changed/"));
  EXPECT_FALSE(key->Set("REG_NEW", kRegSz, "x"));
  EXPECT_FALSE(key->DeleteValue("REG_HTTPLOC"));
  EXPECT_EQ(key->ValueNames(), std::vector<std::string>{"REG_HTTPLOC"});
  key.reset();
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://kept/");

  auto top = RegKey::OpenForRead("");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->SubKeyNames(), std::vector<std::string>{"SOFTWARE"});

  // A key deleted by another process no longer opens; a store file without tables holds no keys.
  top.reset();
  ASSERT_EQ(InChild([] { return RegDeleteKeyTree("SOFTWARE") ? 0 : 1; }), 0);
  EXPECT_FALSE(RegKey::OpenForRead(kSettingsKey));
  std::filesystem::remove(KeyStoreFile());
  std::fclose(std::fopen(KeyStoreFile().c_str(), "wb"));
  EXPECT_FALSE(RegKey::OpenForRead(kSettingsKey));
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "");
}

// A user who may only read the store (file and folder read-only to them) still reads it.
TEST(KeyStoreRead, ReadOnlyStoreStillReads) {
  TempMachineRoot root;
  WriteSetting(REG_HTTPLOC, "http://readonly/");
  WriteSetting(REG_USERID, "reader");
  ASSERT_EQ(chmod(KeyStoreFile().c_str(), 0444), 0);
  ASSERT_EQ(chmod(root.root().c_str(), 0555), 0);
  EXPECT_EQ(InChild([] {
              // As root the child becomes nobody, so that the modes apply.
              if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
              auto key = RegKey::OpenForRead(kSettingsKey);
              if (!key) return 1;
              if (key->Query("REG_HTTPLOC").value_or(RegValue{}).bytes != "http://readonly/") return 2;
              if (key->Set("REG_HTTPLOC", kRegSz, "x")) return 3;
              key.reset();
              if (ReadSetting(REG_HTTPLOC) != "http://readonly/" || ReadConfValue("REG_USERID") != "reader") return 4;
              WriteSetting(REG_HTTPLOC, "http://refused/");  // fails silently
              return ReadSetting(REG_HTTPLOC) == "http://readonly/" ? 0 : 5;
            }),
            0);
  ASSERT_EQ(chmod(root.root().c_str(), 0755), 0);  // so that the root can be removed
}

}  // namespace
