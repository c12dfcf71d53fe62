// The key store as the registry itself (Windows only): what lands where, looked at with the
// registry's own functions. The suite's other programs are 32-bit, so everything goes through the
// 32-bit view and nothing into the 64-bit one; CP949 text is kept as the UTF-16 of exactly that
// text; the administrator's layer (HKLM\SOFTWARE\Policies\TQCONF) is read before the settings key.
#include <windows.h>
// (after windows.h)
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/Codepage.h"
#include "platform/KeyStore.h"
#include "settings/Settings.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace tq;

constexpr REGSAM k32 = KEY_WOW64_32KEY;
constexpr REGSAM k64 = KEY_WOW64_64KEY;

// A value's data as the registry holds it: its type and its bytes, read as UTF-16 text.
struct RawValue {
  DWORD type = REG_NONE;
  std::wstring text;
  bool operator==(const RawValue&) const = default;
};

std::optional<RawValue> RawQuery(const wchar_t* path, const wchar_t* name, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return std::nullopt;
  RawValue v;
  DWORD size = 0;
  LONG rc = ::RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size);
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  if (rc == ERROR_SUCCESS)
    rc = ::RegQueryValueExW(key, name, nullptr, &v.type, reinterpret_cast<BYTE*>(data.data()), &size);
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  data.resize(size / sizeof(wchar_t));
  v.text = data;
  return v;
}

// Writes a string value as another program would, the terminating NUL counted or not.
void RawSet(const wchar_t* path, const wchar_t* name, std::wstring text, REGSAM view, bool withNul) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD size = static_cast<DWORD>((text.size() + (withNul ? 1 : 0)) * sizeof(wchar_t));
  text.push_back(withNul ? L'\0' : L'x');  // (a NUL right after the data would be counted for us)
  EXPECT_EQ(::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), size), ERROR_SUCCESS);
  ::RegCloseKey(key);
}

bool RawKeyExists(const wchar_t* path, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

// The 64-bit view's test key, which the temporary root (working in the 32-bit view) leaves alone.
void Delete64(const wchar_t* path) {
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path);  // (a 64-bit process's own view)
  ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, k64, 0);
}

TEST(RegistryView, TheKeyStoreIsThe32BitViewOnly) {
  TempMachineRoot root;
  const std::string name = Utf8ToAnsi("서버 이름");
  const std::string text = Utf8ToAnsi("홍길동 \\\\srv\\앱");
  const std::string dword("\x01\x02\x03\x04", 4);
  {
    auto key = RegKey::Create("SOFTWARE\\tqtest\\View");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->Set(name, kRegSz, text));
    ASSERT_TRUE(key->Set("n", kRegDword, dword));
    ASSERT_TRUE(key->Set("empty", kRegSz, ""));
  }
  // In the 32-bit view, as a 32-bit program reads it: UTF-16 of exactly the text, no NUL added.
  EXPECT_EQ(RawQuery(L"SOFTWARE\\tqtest\\View", L"서버 이름", k32), (RawValue{REG_SZ, L"홍길동 \\\\srv\\앱"}));
  EXPECT_EQ(RawQuery(L"SOFTWARE\\tqtest\\View", L"empty", k32), (RawValue{REG_SZ, L""}));
  // Not in the 64-bit view at all.
  EXPECT_FALSE(RawKeyExists(L"SOFTWARE\\tqtest\\View", k64));
  EXPECT_FALSE(RawQuery(L"SOFTWARE\\tqtest\\View", L"서버 이름", k64));

  // Read back as the same bytes; the DWORD as its four bytes.
  auto key = RegKey::OpenForRead("software\\TQTEST\\view");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Query(name)->bytes, text);
  EXPECT_EQ(key->Query(name)->type, kRegSz);
  EXPECT_EQ(key->Query("N")->bytes, dword);
  EXPECT_EQ(key->Query("N")->type, kRegDword);
  EXPECT_EQ(key->Query("empty")->bytes, "");
  const std::vector<std::string> names = key->ValueNames();
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());

  // What another program wrote into the 64-bit view is not seen.
  RawSet(L"SOFTWARE\\tqtest\\View64", L"v", L"64-bit", k64, true);
  EXPECT_TRUE(RawKeyExists(L"SOFTWARE\\tqtest\\View64", k64));
  EXPECT_FALSE(RegKey::Open("SOFTWARE\\tqtest\\View64"));
  Delete64(L"SOFTWARE\\tqtest\\View64");
  Delete64(L"SOFTWARE\\tqtest");

  // Deleting the tree goes through the same view.
  EXPECT_TRUE(RegDeleteKeyTree("SOFTWARE\\tqtest\\View"));
  EXPECT_FALSE(RawKeyExists(L"SOFTWARE\\tqtest\\View", k32));
}

TEST(RegistryView, TheMachinesRootKeyStaysOpenable) {
  TempMachineRoot root;
  for (int round = 0; round < 2; ++round) {  // the root key's handle is never closed
    auto top = RegKey::OpenForRead("");
    ASSERT_TRUE(top);
    const std::vector<std::string> subs = top->SubKeyNames();
    EXPECT_NE(std::find_if(subs.begin(), subs.end(),
                           [](const std::string& s) { return s.size() == 8 && _stricmp(s.c_str(), "SOFTWARE") == 0; }),
              subs.end());
  }
}

// Other programs store text with its terminating NUL: the settings reader keeps the spaces before
// it, as for any value another writer stored so.
TEST(RegistryView, TextAnotherProgramStoredWithItsNul) {
  TempMachineRoot root;
  RawSet(L"SOFTWARE\\TQCONF", L"REG_USERNAME", L"  김철수  ", k32, true);
  RawSet(L"SOFTWARE\\TQCONF", L"REG_USERID", L"  hong  ", k32, false);
  EXPECT_EQ(ReadSetting(REG_USERNAME), "  김철수  ");
  EXPECT_EQ(ReadSetting(REG_USERID), "hong");
  EXPECT_EQ(RegKey::Open(kSettingsKey)->Query("REG_USERNAME")->bytes, Utf8ToAnsi("  김철수  ") + std::string(1, '\0'));
}

// The administrator's layer through the registry: a provisioned value there wins over the settings
// key, which serves only where the layer does not hold it; the update key comes from the layer only.
TEST(RegistryAdministratorsLayer, ReadBeforeTheSettingsKey) {
  TempMachineRoot root;
  constexpr const wchar_t* kPolicy = L"SOFTWARE\\Policies\\TQCONF";
  constexpr const wchar_t* kSettings = L"SOFTWARE\\TQCONF";
  RawSet(kSettings, L"REG_HTTPLOC", L"http://member.example/", k32, false);
  RawSet(kSettings, L"REG_UPDATEKEY", L"member-key", k32, false);
  RawSet(kSettings, L"REG_USERID", L"hong", k32, false);
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://member.example/");
  EXPECT_EQ(ReadUpdateKey(), std::optional<std::string>("")) << "never from the settings key";

  RawSet(kPolicy, L"REG_HTTPLOC", L"http://서버/tq/", k32, true);
  RawSet(kPolicy, L"REG_UPDATEKEY", L"RWQadmin-key", k32, true);
  RawSet(kPolicy, L"REG_USERID", L"admin", k32, true);
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://서버/tq/");
  EXPECT_EQ(ReadConfValue("reg_updatekey"), "RWQadmin-key");
  EXPECT_EQ(ReadUpdateKey(), std::optional<std::string>("RWQadmin-key"));
  EXPECT_EQ(ReadSetting(REG_USERID), "hong") << "what the program writes is never read from the layer";

  HKEY policy = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicy, 0, KEY_SET_VALUE | k32, &policy), ERROR_SUCCESS);
  ::RegDeleteValueW(policy, L"REG_HTTPLOC");
  ::RegCloseKey(policy);
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://member.example/") << "where the layer holds nothing";

  EXPECT_TRUE(InAdministratorsLayer("software\\policies\\TQCONF"));
  EXPECT_TRUE(InAdministratorsLayer("\\SOFTWARE\\Policies"));
  EXPECT_FALSE(InAdministratorsLayer("SOFTWARE\\PoliciesX\\TQCONF"));
  EXPECT_FALSE(InAdministratorsLayer("SOFTWARE\\TQCONF"));
}

}  // namespace
