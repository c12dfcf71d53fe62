// The Linux key store's file. It keeps its SQLite connections between calls: every read must still
// see what is in the store file the machine root names at that moment, whoever changed it, however
// it was changed; each state of the file (none, empty, damaged, read-only) answers as it should;
// several processes write it at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/KeyStore.h"
#include "platform/MachineRoot.h"
#include "settings/Settings.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace tq;

// Runs body in a child process (another process of its own, as another program would be) and
// returns its exit code; the child ends with _exit so nothing of this test runs twice.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(KeyStoreFiles, WritesOfAnotherProcessAreSeenByTheNextRead) {
  TempMachineRoot root;
  WriteSetting(REG_HTTPLOC, "http://first/");
  ASSERT_EQ(ReadSetting(REG_HTTPLOC), "http://first/");
  auto held = RegKey::Open(kSettingsKey);  // a key kept open over the other process's writes
  ASSERT_TRUE(held);
  for (int round = 0; round < 5; ++round) {
    const std::string value = "http://round" + std::to_string(round) + "/";
    ASSERT_EQ(InChild([&] {
                WriteSetting(REG_HTTPLOC, value);
                return ReadSetting(REG_HTTPLOC) == value ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ReadSetting(REG_HTTPLOC), value);
    auto v = held->Query("REG_HTTPLOC");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->bytes, value);
  }
  // A value the other process deletes, and a key it deletes.
  ASSERT_EQ(InChild([] { return RegKey::Open(kSettingsKey)->DeleteValue("REG_HTTPLOC") ? 0 : 1; }), 0);
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "");
  EXPECT_FALSE(held->Query("REG_HTTPLOC"));
  ASSERT_EQ(InChild([] { return RegDeleteKeyTree(kSettingsKey) ? 0 : 1; }), 0);
  EXPECT_FALSE(RegKey::Open(kSettingsKey));
}

TEST(KeyStoreFiles, StoreReplacedByAnotherFileIsReadFromTheNewFile) {
  TempMachineRoot root;
  WriteSetting(REG_HTTPLOC, "http://old/");
  WriteSetting(REG_USERID, "olduser");
  ASSERT_EQ(ReadSetting(REG_HTTPLOC), "http://old/");
  const std::string store = KeyStoreFile();
  // Another process builds a whole new store elsewhere and renames it over this one.
  ASSERT_EQ(InChild([&] {
              const std::string other = (root.root() / "staging").string();
              std::filesystem::create_directories(other);
              setenv("TQ_MACHINE_ROOT", other.c_str(), 1);
              WriteSetting(REG_HTTPLOC, "http://new/");
              return std::rename(KeyStoreFile().c_str(), store.c_str()) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://new/");
  EXPECT_EQ(ReadSetting(REG_USERID), "") << "the new file does not hold the old one's values";
  // Writes go to the new file too, where another process reads them.
  WriteSetting(REG_USERID, "newuser");
  EXPECT_EQ(InChild([] { return ReadSetting(REG_USERID) == "newuser" ? 0 : 1; }), 0);
}

TEST(KeyStoreFiles, StoreDeletedAndMadeAgain) {
  TempMachineRoot root;
  WriteSetting(REG_HTTPLOC, "http://before/");
  ASSERT_EQ(ReadSetting(REG_HTTPLOC), "http://before/");
  std::filesystem::remove(KeyStoreFile());
  std::filesystem::remove(KeyStoreFile() + "-journal");
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "");
  EXPECT_FALSE(RegKey::Open(kSettingsKey));
  EXPECT_FALSE(std::filesystem::exists(KeyStoreFile())) << "reading must not make the store again";
  // Made again by another process, and then by this one.
  ASSERT_EQ(InChild([] {
              WriteSetting(REG_HTTPLOC, "http://after/");
              return 0;
            }),
            0);
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://after/");
  std::filesystem::remove(KeyStoreFile());
  std::filesystem::remove(KeyStoreFile() + "-journal");
  WriteSetting(REG_USERID, "again");
  EXPECT_EQ(ReadSetting(REG_USERID), "again");
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "");
}

TEST(KeyStoreFiles, StoreFileWithoutTablesGetsThemFromAnotherProcess) {
  TempMachineRoot root;
  {
    std::FILE* f = std::fopen(KeyStoreFile().c_str(), "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  EXPECT_FALSE(RegKey::Open(kSettingsKey));
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "");
  ASSERT_EQ(InChild([] {
              WriteSetting(REG_HTTPLOC, "http://tables/");
              return 0;
            }),
            0);
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://tables/");
}

TEST(KeyStoreFiles, MachineRootSwitchedBetweenCalls) {
  TempMachineRoot a;
  const std::string rootA = a.root().string();
  std::string rootB;
  {
    TempMachineRoot b;  // sets itself as the root; a's value is put back when it goes
    rootB = b.root().string();
    WriteSetting(REG_HTTPLOC, "http://b/");
    setenv("TQ_MACHINE_ROOT", rootA.c_str(), 1);
    WriteSetting(REG_HTTPLOC, "http://a/");
    for (int i = 0; i < 4; ++i) {
      const bool onA = i % 2 == 0;
      setenv("TQ_MACHINE_ROOT", (onA ? rootA : rootB).c_str(), 1);
      EXPECT_EQ(ReadSetting(REG_HTTPLOC), onA ? "http://a/" : "http://b/") << i;
      auto key = RegKey::Open(kSettingsKey);
      ASSERT_TRUE(key);
      EXPECT_EQ(key->Query("REG_HTTPLOC")->bytes, onA ? "http://a/" : "http://b/") << i;
    }
    setenv("TQ_MACHINE_ROOT", rootA.c_str(), 1);
    WriteSetting(REG_USERID, "only-a");
    setenv("TQ_MACHINE_ROOT", rootB.c_str(), 1);
    EXPECT_EQ(ReadSetting(REG_USERID), "");
  }
  // b is gone with its store; its root now names a folder without one.
  setenv("TQ_MACHINE_ROOT", rootB.c_str(), 1);
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "");
  EXPECT_FALSE(RegKey::Open(kSettingsKey));
  setenv("TQ_MACHINE_ROOT", rootA.c_str(), 1);
  EXPECT_EQ(ReadSetting(REG_USERID), "only-a");
}

// A connection kept from a write must not go on writing once the file has been made read-only for
// this user: a fresh open would have been read-only.
TEST(KeyStoreFiles, StoreMadeReadOnlyRefusesFurtherWrites) {
  TempMachineRoot root;
  // As root the test becomes nobody, so that file modes apply; nobody owns the folder.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(root.root().c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(InChild([&] {
              if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;  // nobody
              WriteSetting(REG_HTTPLOC, "http://kept/");
              if (ReadSetting(REG_HTTPLOC) != "http://kept/") return 1;
              if (chmod(KeyStoreFile().c_str(), 0444) != 0) return 2;
              WriteSetting(REG_HTTPLOC, "http://refused/");
              if (ReadSetting(REG_HTTPLOC) != "http://kept/") return 3;
              auto key = RegKey::Create(kSettingsKey);  // the key exists: it opens for reading
              if (!key || key->Set("REG_HTTPLOC", kRegSz, "x")) return 4;
              if (RegKey::Create("SOFTWARE\\New")) return 5;
              if (chmod(KeyStoreFile().c_str(), 0644) != 0) return 6;
              WriteSetting(REG_HTTPLOC, "http://writable/");
              return ReadSetting(REG_HTTPLOC) == "http://writable/" ? 0 : 7;
            }),
            0);
}

// A child made by fork() opens its own connections: the parent's were opened with the parent's
// rights (and SQLite forbids using them across a fork).
TEST(KeyStoreFiles, ChildProcessDoesNotUseItsParentsConnections) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempMachineRoot root;
  WriteSetting(REG_HTTPLOC, "http://parent/");
  ASSERT_EQ(ReadSetting(REG_HTTPLOC), "http://parent/");  // the parent keeps a read-write connection
  // Nobody may not write the file but may make a journal beside it: only a connection opened
  // with root's rights could change the store.
  ASSERT_EQ(chmod(root.root().c_str(), 0777), 0);
  std::filesystem::remove(KeyStoreFile() + "-journal");
  EXPECT_EQ(InChild([] {
              if (setgid(65534) != 0 || setuid(65534) != 0) return 10;  // nobody may not write the file
              auto key = RegKey::Open(kSettingsKey);
              if (!key || key->Query("REG_HTTPLOC").value_or(RegValue{}).bytes != "http://parent/") return 1;
              if (key->Set("REG_HTTPLOC", kRegSz, "http://child/")) return 2;
              return ReadSetting(REG_HTTPLOC) == "http://parent/" ? 0 : 3;
            }),
            0);
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://parent/");
}

// Threads read and write at once, each through its own keys and through one shared key.
TEST(KeyStoreFiles, ThreadsShareTheStore) {
  TempMachineRoot root;
  WriteSetting(REG_USERID, "t0-Aa");
  auto shared = RegKey::Open(kSettingsKey);
  ASSERT_TRUE(shared);
  std::atomic<int> bad{0};
  std::array<std::atomic<int>, 4> where{};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const std::string own = std::string("SOFTWARE\\Threads\\T").append(std::to_string(t));
      for (int r = 0; r < 40; ++r) {
        // All values have one length, so the check below is about whose value is read, not
        // about its size.
        std::string mine = std::to_string(t);
        mine.insert(0, 1, 't')
            .append(1, '-')
            .append(1, static_cast<char>('A' + r / 26))
            .append(1, static_cast<char>('a' + r % 26));
        if (auto key = RegKey::Create(own); !key || !key->Set("v", kRegSz, mine)) {
          ++bad;
          ++where[0];
        }
        if (auto key = RegKey::Open(own); !key || key->Query("v").value_or(RegValue{}).bytes != mine) {
          ++bad;
          ++where[1];
        }
        WriteSetting(REG_USERID, mine);
        if (ReadSetting(REG_USERID).rfind('t', 0) != 0) {
          ++bad;
          ++where[2];
        }
        if (auto v = shared->Query("REG_USERID"); !v || v->bytes.rfind('t', 0) != 0) {
          ++bad;
          ++where[3];
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0) << "create/set " << where[0] << ", open/query " << where[1] << ", setting " << where[2]
                           << ", shared key " << where[3];
}

// Why no key opened, for each state of the store file: a missing key (or no store at all) is told
// apart from a store that cannot be read, for the settings key, a key that is not there and the
// machine's root key alike.
TEST(KeyStoreFiles, OpenSaysWhetherTheKeyIsMissingOrTheStoreUnreadable) {
  using E = RegOpenError;
  const std::string settings(kSettingsKey);
  const struct {
    const char* what;
    std::function<void()> make;            // the store's state, made in a fresh machine root
    std::array<E, 3> settingsMissingRoot;  // the settings key, SOFTWARE\Nowhere, the root key
  } cases[] = {
      {"no store file", [] {}, {E::kNotFound, E::kNotFound, E::kNotFound}},
      {"a store file without tables",
       [] { std::fclose(std::fopen(KeyStoreFile().c_str(), "wb")); },
       {E::kNotFound, E::kNotFound, E::kNone}},
      {"a store with the settings", [] { WriteSetting(REG_USERID, "x"); }, {E::kNone, E::kNotFound, E::kNone}},
      {"a file that is not a store",
       [] {
         std::FILE* f = std::fopen(KeyStoreFile().c_str(), "wb");
         for (int i = 0; i < 4096; ++i) std::fputc('x', f);
         std::fclose(f);
       },
       {E::kUnreadable, E::kUnreadable, E::kUnreadable}},
  };
  for (const auto& c : cases) {
    TempMachineRoot root;
    c.make();
    const std::array<std::string, 3> paths = {settings, "SOFTWARE\\Nowhere", ""};
    for (size_t i = 0; i < paths.size(); ++i) {
      for (bool forRead : {false, true}) {
        E why = E::kNone;
        auto key = forRead ? RegKey::OpenForRead(paths[i], &why) : RegKey::Open(paths[i], &why);
        EXPECT_EQ(why, c.settingsMissingRoot[i]) << c.what << ", key \"" << paths[i] << "\", for read " << forRead;
        EXPECT_EQ(key != nullptr, why == E::kNone) << c.what;
      }
    }
    // Deleting from a store that cannot be read is no success; from a missing one it is.
    EXPECT_EQ(RegDeleteKeyTree("SOFTWARE\\Nowhere"), c.settingsMissingRoot[1] == E::kNotFound) << c.what;
  }
  // A store in a folder the user may not enter is not missing either.
  if (geteuid() != 0) return;
  TempMachineRoot root;  // made 0700 by root
  WriteSetting(REG_USERID, "x");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);  // nobody
    E why = E::kNone;
    if (RegKey::OpenForRead(kSettingsKey, &why) || why != E::kUnreadable) _exit(1);
    _exit(RegKey::Open("", &why) || why != E::kUnreadable ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(KeyStoreFiles, ReadOnlyStoreStillReads) {
  TempMachineRoot root;
  {
    auto key = RegKey::Create("SOFTWARE\\TQCONF");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->Set("REG_HTTPLOC", kRegSz, "http://x/"));
  }
  // The store file read-only, in a folder the user cannot write (no journal can be made).
  ASSERT_EQ(chmod(KeyStoreFile().c_str(), 0444), 0);
  ASSERT_EQ(chmod(root.root().c_str(), 0555), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);  // nobody: file modes apply
    auto key = RegKey::Open("SOFTWARE\\TQCONF");
    if (!key) _exit(1);
    auto v = key->Query("REG_HTTPLOC");
    if (!v || v->bytes != "http://x/") _exit(2);
    if (key->Set("REG_HTTPLOC", kRegSz, "changed")) _exit(3);  // writes fail, silently
    if (RegKey::Create("SOFTWARE\\New")) _exit(4);
    if (RegDeleteKeyTree("SOFTWARE\\TQCONF")) _exit(5);
    if (!RegKey::Open("SOFTWARE\\TQCONF")) _exit(6);
    if (ReadSetting(REG_HTTPLOC) != "http://x/") _exit(7);
    WriteSetting(REG_HTTPLOC, "other");  // fails silently
    if (ReadSetting(REG_HTTPLOC) != "http://x/") _exit(8);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  chmod(root.root().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A value written by writer w in round r: its whole text can be checked from itself, so a read
// that saw half of one write and half of another shows.
std::string Payload(int w, int r) {
  std::string head = std::to_string(w) + ":" + std::to_string(r) + ":";
  return head + std::string(100 + (w * 37 + r * 11) % 900, static_cast<char>('a' + (w + r) % 26));
}

bool IsWhole(const std::string& v) {
  int w = 0, r = 0;
  if (std::sscanf(v.c_str(), "%d:%d:", &w, &r) != 2) return false;
  return v == Payload(w, r);
}

TEST(KeyStoreFiles, SeveralProcessesWriteAndReadAtOnce) {
  TempMachineRoot root;
  constexpr int kWriters = 4;
  constexpr int kRounds = 50;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each process: its own key with one value a round (nothing may be lost), a value that all
      // processes overwrite (every read must be one whole write), and a key that they all create
      // and delete again.
      std::string own = "SOFTWARE\\Load\\W" + std::to_string(w);
      for (int r = 0; r < kRounds; ++r) {
        auto key = RegKey::Create(own);
        if (!key || !key->Set("v" + std::to_string(r), kRegSz, Payload(w, r))) _exit(1);
        auto shared = RegKey::Create("SOFTWARE\\Load");
        if (!shared || !shared->Set("shared", kRegBinary, Payload(w, r))) _exit(2);
        shared.reset();
        if (auto again = RegKey::Open("SOFTWARE\\Load")) {
          auto v = again->Query("shared");
          if (!v || !IsWhole(v->bytes)) _exit(3);
        } else {
          _exit(4);
        }
        if (r % 10 == 0) {
          auto churn = RegKey::Create("SOFTWARE\\Churn\\X" + std::to_string(r));
          if (!churn || !RegDeleteKeyTree("SOFTWARE\\Churn")) _exit(5);
        }
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  // One more writer that never stops on its own: it is killed at whatever point of a write it
  // has reached, and what it half wrote must not survive.
  pid_t endless = fork();
  ASSERT_GE(endless, 0);
  if (endless == 0) {
    for (int r = 0;; ++r) {
      auto key = RegKey::Create("SOFTWARE\\Load");
      if (key) key->Set("shared", kRegBinary, Payload(kWriters, r));
      if (auto mine = RegKey::Create("SOFTWARE\\Load\\Killed")) mine->Set("v", kRegBinary, Payload(kWriters, r));
    }
  }
  std::vector<int> statuses;
  for (pid_t pid : pids) {
    int status = -1;
    waitpid(pid, &status, 0);
    statuses.push_back(status);
  }
  kill(endless, SIGKILL);
  waitpid(endless, nullptr, 0);
  for (int status : statuses) {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 own write, 2 shared write, 3 torn read, 4 key gone, 5 churn";
  }
  if (auto killed = RegKey::Open("SOFTWARE\\Load\\Killed")) {
    auto v = killed->Query("v");
    ASSERT_TRUE(v);
    EXPECT_TRUE(IsWhole(v->bytes));
  }
  for (int w = 0; w < kWriters; ++w) {
    auto key = RegKey::Open("SOFTWARE\\Load\\W" + std::to_string(w));
    ASSERT_TRUE(key) << w;
    EXPECT_EQ(key->ValueNames().size(), static_cast<size_t>(kRounds)) << w;
    for (int r = 0; r < kRounds; ++r) {
      auto v = key->Query("v" + std::to_string(r));
      ASSERT_TRUE(v) << w << "/" << r;
      EXPECT_EQ(v->bytes, Payload(w, r));
    }
  }
  auto shared = RegKey::Open("SOFTWARE\\Load")->Query("shared");
  ASSERT_TRUE(shared);
  EXPECT_TRUE(IsWhole(shared->bytes));
  EXPECT_TRUE(RegKey::Create("SOFTWARE\\Load")->Set("after", kRegSz, "x")) << "the store still takes writes";
}

}  // namespace
