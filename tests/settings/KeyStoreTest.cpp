// The key store's Windows semantics, over the real SQLite file in a temporary machine root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/KeyStore.h"
#include "platform/MachineRoot.h"
#include "settings/Settings.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace tq;
using ::testing::ElementsAre;

TEST(KeyStore, OpeningAMissingKeyFails) {
  TempMachineRoot root;
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\TQCONF"));  // no store file
  EXPECT_FALSE(std::filesystem::exists(KeyStoreFile())) << "opening must not create the store";
  ASSERT_TRUE(RegKey::Create("SOFTWARE\\Other"));
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\TQCONF"));
  EXPECT_TRUE(RegKey::Open("SOFTWARE\\Other"));
}

TEST(KeyStore, CreateMakesMissingParentsAndKeepsFirstSpelling) {
  TempMachineRoot root;
  ASSERT_TRUE(RegKey::Create("SOFTWARE\\ODBC\\ODBC.INI\\TQCONF"));
  for (const char* p : {"SOFTWARE", "software\\odbc", "Software\\ODBC\\odbc.ini", "SOFTWARE\\ODBC\\ODBC.INI\\TQCONF"})
    EXPECT_TRUE(RegKey::Open(p)) << p;
  auto again = RegKey::Create("software\\odbc\\odbc.ini\\tqconf\\");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Path(), "SOFTWARE\\ODBC\\ODBC.INI\\TQCONF");
  auto odbc = RegKey::Open("SOFTWARE\\ODBC");
  ASSERT_TRUE(odbc);
  EXPECT_THAT(odbc->SubKeyNames(), ElementsAre("ODBC.INI"));
}

TEST(KeyStore, ValueNamesCompareCaseInsensitivelyAndMayHoldAnything) {
  TempMachineRoot root;
  auto key = RegKey::Create("SOFTWARE\\Client\\ConnectTo");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->Set("HOST\\SQLEXPRESS", kRegSz, "DBMSSOCN,HOST\\SQLEXPRESS"));
  ASSERT_TRUE(key->Set("Mixed", kRegSz, "one"));
  ASSERT_TRUE(key->Set("MIXED", kRegSz, "two"));  // the same value
  ASSERT_TRUE(key->Set("%_'\"", kRegBinary, std::string("\0\xff", 2)));
  ASSERT_TRUE(key->Set("", kRegSz, "default"));

  auto v = key->Query("host\\sqlexpress");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->bytes, "DBMSSOCN,HOST\\SQLEXPRESS");
  EXPECT_EQ(key->Query("mixed")->bytes, "two");
  EXPECT_EQ(key->Query("%_'\"")->bytes, std::string("\0\xff", 2));
  EXPECT_EQ(key->Query("%_'\"")->type, kRegBinary);
  EXPECT_FALSE(key->Query("%"));  // no wildcard matching
  // CP949 names: the trail byte of "똠" (8C 63) is an ASCII "c" and must not fold to "C" (8C 43
  // is another syllable), while the ASCII letters around it do fold.
  ASSERT_TRUE(key->Set("\x8c\x63x", kRegSz, "ttom"));
  EXPECT_FALSE(key->Query("\x8c\x43x"));
  EXPECT_EQ(key->Query("\x8c\x63X")->bytes, "ttom");
  EXPECT_EQ(key->Query("")->bytes, "default");
  auto names = key->ValueNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"HOST\\SQLEXPRESS", "Mixed", "%_'\"", "", "\x8c\x63x"}));
  // A value name with "\" is not a sub-key.
  EXPECT_TRUE(key->SubKeyNames().empty());
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\Client\\ConnectTo\\SQLEXPRESS"));
}

TEST(KeyStore, DeletingMissingThingsIsHarmless) {
  TempMachineRoot root;
  EXPECT_TRUE(RegDeleteKeyTree("SOFTWARE\\Nothing"));  // no store at all
  auto key = RegKey::Create("SOFTWARE\\A");
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->DeleteValue("absent"));
  EXPECT_TRUE(RegDeleteKeyTree("SOFTWARE\\Nothing"));
  EXPECT_TRUE(RegKey::Open("SOFTWARE\\A"));
}

TEST(KeyStore, DeletingAKeyTreeRemovesValuesAndSubKeysOnly) {
  TempMachineRoot root;
  auto a = RegKey::Create("SOFTWARE\\A");
  auto ab = RegKey::Create("SOFTWARE\\A\\B");
  auto ab2 = RegKey::Create("SOFTWARE\\AB");  // shares a prefix, not a parent
  ASSERT_TRUE(a && ab && ab2);
  ASSERT_TRUE(a->Set("x", kRegSz, "1"));
  ASSERT_TRUE(ab->Set("y", kRegSz, "2"));
  ASSERT_TRUE(ab2->Set("z", kRegSz, "3"));

  EXPECT_TRUE(RegDeleteKeyTree("software\\a"));
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\A"));
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\A\\B"));
  ASSERT_TRUE(RegKey::Open("SOFTWARE\\AB"));
  EXPECT_EQ(RegKey::Open("SOFTWARE\\AB")->Query("z")->bytes, "3");

  // Re-created, the key starts empty: its old values went with it.
  auto again = RegKey::Create("SOFTWARE\\A");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Query("x"));
  EXPECT_TRUE(again->ValueNames().empty());
  // A handle opened before the delete takes no values into a key that is gone.
  EXPECT_TRUE(RegDeleteKeyTree("SOFTWARE\\AB"));
  EXPECT_FALSE(ab2->Set("z", kRegSz, "4"));
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\AB"));
}

TEST(KeyStore, DeleteValue) {
  TempMachineRoot root;
  auto key = RegKey::Create("SOFTWARE\\TQCONF");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->Set("REG_USERID", kRegSz, "hong"));
  EXPECT_TRUE(key->DeleteValue("reg_userid"));
  EXPECT_FALSE(key->Query("REG_USERID"));
  EXPECT_TRUE(RegKey::Open("SOFTWARE\\TQCONF")) << "deleting a value keeps the key";
}

// Why no key opened: a missing key (or no store at all) is told apart from a store that cannot be
// read, for the settings key, a key that is not there and the machine's root key alike.
TEST(KeyStore, OpenSaysWhetherTheKeyIsMissingOrTheStoreUnreadable) {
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

TEST(KeyStore, ReadOnlyStoreStillReads) {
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

}  // namespace

namespace {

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

TEST(KeyStore, SeveralProcessesWriteAndReadAtOnce) {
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
