#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

// A machine root of its own for one test: a fresh temporary folder with system/ in it, set as
// TQ_MACHINE_ROOT while the object lives, and removed afterwards.
class TempMachineRoot {
 public:
  TempMachineRoot() {
    std::string templ = (std::filesystem::temp_directory_path() / "tqroot-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    root_ = templ;
    std::filesystem::create_directories(root_ / "system");
    const char* old = std::getenv("TQ_MACHINE_ROOT");
    if (old) old_ = old, hadOld_ = true;
    setenv("TQ_MACHINE_ROOT", root_.c_str(), 1);
  }
  ~TempMachineRoot() {
    if (hadOld_)
      setenv("TQ_MACHINE_ROOT", old_.c_str(), 1);
    else
      unsetenv("TQ_MACHINE_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path system() const { return root_ / "system"; }

 private:
  std::filesystem::path root_;
  std::string old_;
  bool hadOld_ = false;
};
