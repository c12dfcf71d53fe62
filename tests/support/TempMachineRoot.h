#pragma once
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/KeyStore.h"
#include "platform/Paths.h"
#ifdef _WIN32
#include "platform/windows/Wide.h"
#endif

// A machine root of its own for one test: a fresh temporary folder with system/ in it, set as
// TQ_MACHINE_ROOT while the object lives, and removed afterwards.
//
// On Linux the key store lives in that folder, so each root starts with an empty store. On
// Windows the key store is the machine's registry, shared by every test of the Wine prefix (they
// hold the CTest lock "registry"): the keys the suite and its tests write are deleted when the
// root is made and again when it goes, so each test still starts from an empty store.
class TempMachineRoot {
 public:
  TempMachineRoot() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
      root_ = base / ("tqroot-" + std::to_string(random()) + std::to_string(random() % 100000));
      std::error_code ec;
      if (std::filesystem::create_directory(root_, ec)) break;
      if (attempt > 100) std::abort();
    }
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::create_directories(root_ / "system");
    hadOld_ = Variable(&old_);
    SetVariable(tq::Utf8Path(root_));
    ClearSharedStore();
  }
  ~TempMachineRoot() {
    ClearSharedStore();
    SetVariable(hadOld_ ? old_ : std::string());
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path system() const { return root_ / "system"; }

  // The keys the suite and its tests write, which a shared store must lose between tests.
  static constexpr const char* kSharedKeys[] = {
      "SOFTWARE\\TQCONF",
      "SOFTWARE\\Policies\\TQCONF",
      "SOFTWARE\\ODBC\\ODBC.INI\\TQCONF",
      "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo",
      "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\TDS",
      "SOFTWARE\\tqtest",
  };

  // Points TQ_MACHINE_ROOT (UTF-8) at another folder for the rest of this root's life; empty
  // removes it. On Windows the process's own environment block holds it, where the platform
  // layer reads it and the programs a test starts inherit it.
  static void SetVariable(const std::string& value) {
#ifdef _WIN32
    ::SetEnvironmentVariableW(L"TQ_MACHINE_ROOT", value.empty() ? nullptr : tq::win::Wide(value).c_str());
#else
    if (value.empty())
      unsetenv("TQ_MACHINE_ROOT");
    else
      setenv("TQ_MACHINE_ROOT", value.c_str(), 1);
#endif
  }

 private:
  static bool Variable(std::string* value) {
#ifdef _WIN32
    wchar_t buffer[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"TQ_MACHINE_ROOT", buffer, 32768);
    if (n == 0 || n >= 32768) return false;
    *value = tq::win::Utf8(std::wstring_view(buffer, n));
    return true;
#else
    const char* old = std::getenv("TQ_MACHINE_ROOT");
    if (old) *value = old;
    return old != nullptr;
#endif
  }
  static void ClearSharedStore() {
#ifdef _WIN32
    for (const char* key : kSharedKeys) tq::RegDeleteKeyTree(key);
    // The list of data sources is the system's: only the entries of the suite and of its tests
    // go, and the key itself only when nothing else is left in it.
    constexpr const char* kList = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";
    if (auto list = tq::RegKey::Open(kList)) {
      for (const char* name : {"TQCONF", "OtherDsn"}) list->DeleteValue(name);
      const bool empty = list->ValueNames().empty() && list->SubKeyNames().empty();
      list.reset();
      if (empty) tq::RegDeleteKeyTree(kList);
    }
#endif
  }

  std::filesystem::path root_;
  std::string old_;
  bool hadOld_ = false;
};
