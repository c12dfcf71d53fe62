// The key store's Windows semantics, on both platforms: over the SQLite file of a temporary
// machine root on Linux, over the registry itself (HKLM, 32-bit view) on Windows. Keys of the
// tests' own live under SOFTWARE\tqtest, which the temporary root clears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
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
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\TQCONF"));  // on Linux: no store file
#ifndef _WIN32
  EXPECT_FALSE(std::filesystem::exists(KeyStoreFile())) << "opening must not create the store";
#endif
  ASSERT_TRUE(RegKey::Create("SOFTWARE\\tqtest\\Other"));
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\TQCONF"));
  EXPECT_TRUE(RegKey::Open("SOFTWARE\\tqtest\\Other"));
}

// ASCII letters without case: how key names compare.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

TEST(KeyStore, CreateMakesMissingParentsAndKeepsFirstSpelling) {
  TempMachineRoot root;
  ASSERT_TRUE(RegKey::Create("SOFTWARE\\tqtest\\ODBC\\ODBC.INI\\TQCONF"));
  for (const char* p : {"SOFTWARE\\tqtest", "software\\TQTEST\\odbc", "Software\\tqtest\\ODBC\\odbc.ini",
                        "SOFTWARE\\tqtest\\ODBC\\ODBC.INI\\TQCONF"})
    EXPECT_TRUE(RegKey::Open(p)) << p;
  auto again = RegKey::Create("software\\TQTEST\\odbc\\odbc.ini\\tqconf\\");
  ASSERT_TRUE(again);
  // SOFTWARE itself is the system's on Windows, spelt as the system spelt it.
  const std::string path = again->Path();
  ASSERT_GT(path.size(), 8u);
  EXPECT_TRUE(SameIgnoringCase(path.substr(0, 8), "SOFTWARE")) << path;
  EXPECT_EQ(path.substr(8), "\\tqtest\\ODBC\\ODBC.INI\\TQCONF");
  auto odbc = RegKey::Open("SOFTWARE\\tqtest\\ODBC");
  ASSERT_TRUE(odbc);
  EXPECT_THAT(odbc->SubKeyNames(), ElementsAre("ODBC.INI"));
}

TEST(KeyStore, ValueNamesCompareCaseInsensitivelyAndMayHoldAnything) {
  TempMachineRoot root;
  auto key = RegKey::Create("SOFTWARE\\tqtest\\Client\\ConnectTo");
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
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\tqtest\\Client\\ConnectTo\\SQLEXPRESS"));
}

TEST(KeyStore, DeletingMissingThingsIsHarmless) {
  TempMachineRoot root;
  EXPECT_TRUE(RegDeleteKeyTree("SOFTWARE\\tqtest\\Nothing"));  // on Linux: no store at all
  auto key = RegKey::Create("SOFTWARE\\tqtest\\A");
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->DeleteValue("absent"));
  EXPECT_TRUE(RegDeleteKeyTree("SOFTWARE\\tqtest\\Nothing"));
  EXPECT_TRUE(RegKey::Open("SOFTWARE\\tqtest\\A"));
}

TEST(KeyStore, DeletingAKeyTreeRemovesValuesAndSubKeysOnly) {
  TempMachineRoot root;
  auto a = RegKey::Create("SOFTWARE\\tqtest\\A");
  auto ab = RegKey::Create("SOFTWARE\\tqtest\\A\\B");
  auto ab2 = RegKey::Create("SOFTWARE\\tqtest\\AB");  // shares a prefix, not a parent
  ASSERT_TRUE(a && ab && ab2);
  ASSERT_TRUE(a->Set("x", kRegSz, "1"));
  ASSERT_TRUE(ab->Set("y", kRegSz, "2"));
  ASSERT_TRUE(ab2->Set("z", kRegSz, "3"));

  EXPECT_TRUE(RegDeleteKeyTree("software\\tqtest\\a"));
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\tqtest\\A"));
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\tqtest\\A\\B"));
  ASSERT_TRUE(RegKey::Open("SOFTWARE\\tqtest\\AB"));
  EXPECT_EQ(RegKey::Open("SOFTWARE\\tqtest\\AB")->Query("z")->bytes, "3");

  // Re-created, the key starts empty: its old values went with it.
  auto again = RegKey::Create("SOFTWARE\\tqtest\\A");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Query("x"));
  EXPECT_TRUE(again->ValueNames().empty());
  // A handle opened before the delete takes no values into a key that is gone.
  EXPECT_TRUE(RegDeleteKeyTree("SOFTWARE\\tqtest\\AB"));
  EXPECT_FALSE(ab2->Set("z", kRegSz, "4"));
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\tqtest\\AB"));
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

// Why no key opened: a missing key is told apart from a store that cannot be read, for the
// settings key, a key that is not there and the machine's root key alike. (The states of the
// Linux store's file are in KeyStoreFilesTest.cpp; a key the registry's ACL keeps from this user
// in RegistryTest.cpp.)
TEST(KeyStore, OpenSaysWhetherTheKeyIsMissing) {
  using E = RegOpenError;
  const std::string settings(kSettingsKey);
  const struct {
    const char* what;
    std::function<void()> make;
    std::array<E, 3> settingsMissingRoot;  // the settings key, SOFTWARE\tqtest\Nowhere, the root key
  } cases[] = {
      {"the settings written", [] { WriteSetting(REG_USERID, "x"); }, {E::kNone, E::kNotFound, E::kNone}},
      {"the settings key deleted",
       [] {
         WriteSetting(REG_USERID, "x");
         ASSERT_TRUE(RegDeleteKeyTree(kSettingsKey));
       },
       {E::kNotFound, E::kNotFound, E::kNone}},
  };
  for (const auto& c : cases) {
    TempMachineRoot root;
    c.make();
    const std::array<std::string, 3> paths = {settings, "SOFTWARE\\tqtest\\Nowhere", ""};
    for (size_t i = 0; i < paths.size(); ++i) {
      for (bool forRead : {false, true}) {
        E why = E::kUnreadable;
        auto key = forRead ? RegKey::OpenForRead(paths[i], &why) : RegKey::Open(paths[i], &why);
        EXPECT_EQ(why, c.settingsMissingRoot[i]) << c.what << ", key \"" << paths[i] << "\", for read " << forRead;
        EXPECT_EQ(key != nullptr, why == E::kNone) << c.what;
      }
    }
    EXPECT_TRUE(RegDeleteKeyTree("SOFTWARE\\tqtest\\Nowhere")) << "deleting a missing key is harmless";
  }
}

}  // namespace
