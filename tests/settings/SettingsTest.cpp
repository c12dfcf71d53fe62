// The settings store over the real key store in a temporary machine root.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>

#include "platform/Codepage.h"
#include "platform/KeyStore.h"
#include "platform/MachineRoot.h"
#include "platform/Paths.h"
#include "settings/Settings.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace tq;

std::string StoredBytes(std::string_view name) {
  auto key = RegKey::Open(kSettingsKey);
  if (!key) return "<no key>";
  auto v = key->Query(name);
  return v ? v->bytes : "<no value>";
}

void StoreRaw(std::string_view name, uint32_t type, std::string_view bytes) {
  auto key = RegKey::Create(kSettingsKey);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->Set(name, type, bytes));
}

TEST(SettingName, SlotsAndOutOfRange) {
  const char* names[] = {"REG_USERID",        "REG_USERNAME",      "REG_USERSET",       "REG_APPLOC",
                         "REG_HTTPLOC",       "REG_HOMEPAGE",      "REG_PRTSETDEVICEA", "REG_PRTSETDEVICEB",
                         "REG_PRTSETDRIVERA", "REG_PRTSETDRIVERB", "REG_PRTSETPORTA",   "REG_PRTSETPORTB"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(SettingName(i), names[i]) << i;
  for (int bad : {12, 13, -1, -12, INT32_MIN, INT32_MAX}) EXPECT_EQ(SettingName(bad), "") << bad;
  EXPECT_EQ(SettingName(REG_HTTPLOC), "REG_HTTPLOC");
}

TEST(ReadSetting, MissingStoreKeyOrValueIsEmpty) {
  TempMachineRoot root;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ReadSetting(i), "") << i;  // no store file at all
  ASSERT_TRUE(RegKey::Create("SOFTWARE"));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ReadSetting(i), "") << i;  // store, no key
  WriteSetting(REG_USERID, "hong");
  EXPECT_EQ(ReadSetting(REG_USERNAME), "");  // key, no value
  EXPECT_EQ(ReadSetting(REG_USERID), "hong");
}

TEST(WriteSetting, FirstWriteCreatesTheKeyAndItsParents) {
  TempMachineRoot root;
  EXPECT_FALSE(RegKey::Open(kSettingsKey));
  WriteSetting(REG_USERSET, "Y");
  ASSERT_TRUE(RegKey::Open("SOFTWARE"));
  auto key = RegKey::Open("software\\tqconf");
  ASSERT_TRUE(key);
  auto v = key->Query("reg_userset");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, kRegSz);
  EXPECT_EQ(v->bytes, "Y");
}

// What WriteSetting stores, byte for byte, and what ReadSetting gives back.
TEST(WriteSetting, StoredBytesAndReadBack) {
  struct Case {
    const char* what;
    std::string written;
    std::string stored;
    std::string read;
  };
  const Case cases[] = {
      {"plain", "hong", "hong", "hong"},
      {"spaces trimmed on read, kept in store", "  ab  ", "  ab  ", "ab"},
      {"Korean: two bytes a syllable", "홍길동", "\xc8\xab\xb1\xe6\xb5\xbf", "홍길동"},
      {"syllable outside KS X 1001 but in CP949", "똠", "\x8c\x63", "똠"},
      {"character CP949 cannot hold", "a😀b", "a?b", "a?b"},
      {"empty value stores zero bytes", "", "", ""},
      {"embedded NUL: only what precedes", std::string("ab\0cd", 5), "ab", "ab"},
      {"leading NUL", std::string("\0cd", 3), "", ""},
      {"only spaces", "   ", "   ", ""},
  };
  for (const Case& c : cases) {
    TempMachineRoot root;
    WriteSetting(REG_HOMEPAGE, c.written);
    EXPECT_EQ(StoredBytes("REG_HOMEPAGE"), c.stored) << c.what;
    EXPECT_EQ(ReadSetting(REG_HOMEPAGE), c.read) << c.what;
  }
}

// Values another writer stored: the NUL rule, and any type read as bytes.
TEST(ReadSetting, ValuesOfOtherWriters) {
  struct Case {
    const char* what;
    uint32_t type;
    std::string bytes;
    std::string read;
  };
  const Case cases[] = {
      {"terminating NUL keeps the spaces", kRegSz, std::string("  ab  \0", 7), "  ab  "},
      {"text after an embedded NUL dropped", kRegSz, std::string(" a\0 b ", 6), " a"},
      {"NUL first", kRegSz, std::string("\0abc", 4), ""},
      {"Korean with terminating NUL", kRegSz, std::string("\xc8\xab \0", 4), "홍 "},
      {"DWORD read as bytes", kRegDword, std::string("\x41\x00\x00\x00", 4), "A"},
      {"binary without NUL, trimmed", kRegBinary, " xyz ", "xyz"},
      {"expand string", kRegExpandSz, "%PATH%", "%PATH%"},
      // (The registry holds UTF-16: there the byte that is not CP949 was stored as U+FFFD, which
      // CP949 in turn lacks.)
      {"broken CP949 does not crash", kRegSz,
       "a\xff"
       "b",
#ifdef _WIN32
       "a?b"},
#else
       "a\xEF\xBF\xBD"
       "b"},
#endif
  };
  for (const Case& c : cases) {
    TempMachineRoot root;
    StoreRaw("REG_APPLOC", c.type, c.bytes);
    EXPECT_EQ(ReadSetting(REG_APPLOC), c.read) << c.what;
  }
}

TEST(ReadSetting, SlotsOutsideTheTableReadNothing) {
  TempMachineRoot root;
  for (int i = 0; i < 12; ++i) WriteSetting(i, "v" + std::to_string(i));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ReadSetting(i), "v" + std::to_string(i));
  EXPECT_EQ(ReadSetting(12), "");
  EXPECT_EQ(ReadSetting(-1), "");
}

TEST(ReadConfValue, ReadsByNameLikeASetting) {
  TempMachineRoot root;
  StoreRaw("REG_CONNKEY", kRegSz, " KEYABC ");
  EXPECT_EQ(ReadConfValue("reg_connkey"), "KEYABC");
  EXPECT_EQ(ReadConfValue("REG_UPDATEKEY"), "");
}

TEST(SystemDirectory, WholePathNoTrailingSeparator) {
  TempMachineRoot root;
  const std::string rootPath = Utf8Path(root.root());
  EXPECT_EQ(SystemDirectory(), Utf8Path(root.system()));
  // A long root (far over the 29 bytes a fixed buffer would hold) still comes back whole, without
  // the separators it was given with.
  const std::string longRoot = JoinPath(rootPath, std::string(200, 'x'));
  TempMachineRoot::SetVariable(longRoot + kPathSeparator + kPathSeparator);
  EXPECT_EQ(SystemDirectory(), JoinPath(longRoot, "system"));
  EXPECT_NE(SystemDirectory().back(), kPathSeparator);
  EXPECT_EQ(SystemDirectory().find('\0'), std::string::npos);
}

#ifdef _WIN32
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return s;
}
#endif

TEST(MachineRoot, DefaultWhenUnsetOrEmpty) {
  TempMachineRoot root;  // restores the variable afterwards
  for (const char* value : {"", "unset"}) {
    SCOPED_TRACE(value);
    if (std::string(value) == "unset") {
      TempMachineRoot::SetVariable("");
    } else {
#ifdef _WIN32
      ::SetEnvironmentVariableW(L"TQ_MACHINE_ROOT", L"");
#else
      setenv("TQ_MACHINE_ROOT", "", 1);
#endif
    }
#ifdef _WIN32
    // The suite's 32-bit components live in the 32-bit system folder; its data under ProgramData.
    EXPECT_TRUE(Lower(SystemDirectory()).ends_with(":\\windows\\syswow64")) << SystemDirectory();
    EXPECT_TRUE(Lower(MachineProgramFolder()).ends_with(":\\programdata\\tqsuite\\programs")) << MachineProgramFolder();
    EXPECT_EQ(MachineRoot() + "\\programs", MachineProgramFolder());
#else
    EXPECT_EQ(MachineRoot(), "/var/lib/tqsuite");
    EXPECT_EQ(SystemDirectory(), "/var/lib/tqsuite/system");
    EXPECT_EQ(KeyStoreFile(), "/var/lib/tqsuite/registry.db");
    EXPECT_EQ(MachineProgramFolder(), "/var/lib/tqsuite/programs");
#endif
  }
}

}  // namespace

namespace {

TEST(Codepage, BothWaysWithReplacements) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string ansi;
  };
  const Case toAnsi[] = {
      {"ASCII unchanged", "Server-01 ,;\"", "Server-01 ,;\""},
      {"Hangul, two bytes a syllable", "홍길동", "\xc8\xab\xb1\xe6\xb5\xbf"},
      {"extended syllable", "똠방", "\x8c\x63\xb9\xe6"},
      {"emoji becomes ?", "a😀b", "a?b"},
      {"character outside the code page", "ａ€ÿ", "\xa3\xe1\xa2\xe6?"},
      {"broken UTF-8 byte becomes ?",
       "a\xff"
       "b",
       "a?b"},
      {"UTF-8 cut short at the end", "ab\xed\x95", "ab?"},
      {"NUL passes through", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : toAnsi) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.what;

  const Case toUtf8[] = {
      {"Hangul", "홍길동", "\xc8\xab\xb1\xe6\xb5\xbf"},
      {"trail byte that is an ASCII letter", "똠d",
       "\x8c\x63"
       "d"},
      {"invalid byte",
       "a\xEF\xBF\xBD"
       "b",
       "a\xff"
       "b"},
      {"lead byte cut off at the end", "ab\xEF\xBF\xBD", "ab\xc8"},
      {"lead byte before an ASCII space", "\xEF\xBF\xBD a", "\xc8 a"},
  };
  for (const Case& c : toUtf8) EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.what;
}

// The update key comes from the administrator's layer only; what members may write is never
// read for it, and a store that cannot be read is told apart from a key that is not there.
TEST(ReadUpdateKey, FromTheAdministratorsLayerOnly) {
  TempMachineRoot root;
  EXPECT_EQ(ReadUpdateKey(), std::optional<std::string>("")) << "no store file";
  StoreRaw("REG_UPDATEKEY", kRegSz, "members-key");
  EXPECT_EQ(ReadUpdateKey(), std::optional<std::string>("")) << "the members' key was taken";
  auto policy = RegKey::Create("SOFTWARE\\Policies\\TQCONF");
  ASSERT_TRUE(policy);
  EXPECT_EQ(ReadUpdateKey(), std::optional<std::string>("")) << "key without the value";
  ASSERT_TRUE(policy->Set("reg_updatekey", kRegSz, "RWQkey\nline"));
  policy.reset();
  EXPECT_EQ(ReadUpdateKey(), std::optional<std::string>("RWQkey\nline"));

#ifndef _WIN32
  // A layer others could have written is not believed: that is no "no key" either. (On Windows
  // the registry's ACL keeps others out of the layer.)
  ASSERT_EQ(chmod(PolicyStoreFile().c_str(), 0664), 0);
  EXPECT_EQ(ReadUpdateKey(), std::nullopt) << "a layer the group may write was read";
  ASSERT_EQ(chmod(PolicyStoreFile().c_str(), 0644), 0);
  EXPECT_EQ(ReadUpdateKey(), std::optional<std::string>("RWQkey\nline"));

  std::FILE* f = std::fopen(PolicyStoreFile().c_str(), "wb");
  for (int i = 0; i < 4096; ++i) std::fputc('x', f);
  std::fclose(f);
  EXPECT_EQ(ReadUpdateKey(), std::nullopt) << "an unreadable store must not read as no key";
#endif
}

}  // namespace
