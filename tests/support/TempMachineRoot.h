#pragma once
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/KeyStore.h"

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
    const char* old = std::getenv("TQ_MACHINE_ROOT");
    if (old) old_ = old, hadOld_ = true;
    SetRoot(root_.string());
    ClearSharedStore();
  }
  ~TempMachineRoot() {
    ClearSharedStore();
    if (hadOld_)
      SetRoot(old_);
    else
      SetRoot("");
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

 private:
  static void SetRoot(const std::string& value) {
#ifdef _WIN32
    _putenv_s("TQ_MACHINE_ROOT", value.c_str());
#else
    if (value.empty())
      unsetenv("TQ_MACHINE_ROOT");
    else
      setenv("TQ_MACHINE_ROOT", value.c_str(), 1);
#endif
  }
  static void ClearSharedStore() {
#ifdef _WIN32
    for (const char* key : kSharedKeys) tq::RegDeleteKeyTree(key);
    if (auto list = tq::RegKey::Open("SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources")) list->DeleteValue("TQCONF");
#endif
  }

  std::filesystem::path root_;
  std::string old_;
  bool hadOld_ = false;
};
