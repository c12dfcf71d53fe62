#pragma once
// A made-up /proc tree in a temporary folder: per process a folder with status (Uid line),
// stat (state, start time), cmdline and an exe link, laid out as the kernel shows them.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tqtest {

struct FakeProcess {
  pid_t pid = 0;
  uid_t uid = 0;
  std::string comm;
  std::vector<std::string> argv;
  std::string exeTarget;  // empty: no exe link (kernel threads; other users' as non-root)
  char state = 'S';
  std::uint64_t startTime = 4242;
};

class FakeProcTree {
 public:
  FakeProcTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tqfakeproc.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  ~FakeProcTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeProcTree(const FakeProcTree&) = delete;
  FakeProcTree& operator=(const FakeProcTree&) = delete;

  const std::string& root() const { return root_; }

  void Add(const FakeProcess& p) {
    const std::filesystem::path dir = std::filesystem::path(root_) / std::to_string(p.pid);
    std::filesystem::create_directory(dir);
    std::ofstream(dir / "status") << "Name:\t" << p.comm << "\nUmask:\t0022\nState:\t" << p.state
                                  << " (sleeping)\nTgid:\t" << p.pid << "\nNgid:\t0\nPid:\t" << p.pid
                                  << "\nPPid:\t1\nTracerPid:\t0\nUid:\t" << p.uid << '\t' << p.uid << '\t' << p.uid
                                  << '\t' << p.uid << "\nGid:\t0\t0\t0\t0\nFDSize:\t64\n";
    std::ofstream(dir / "stat") << p.pid << " (" << p.comm << ") " << p.state << " 1 " << p.pid << ' ' << p.pid
                                << " 0 -1 4194560 100 0 0 0 3 1 0 0 20 0 1 0 " << p.startTime
                                << " 2510848 341 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    std::ofstream cmd(dir / "cmdline", std::ios::binary);
    for (const std::string& a : p.argv) cmd << a << '\0';
    cmd.close();
    if (!p.exeTarget.empty()) std::filesystem::create_symlink(p.exeTarget, dir / "exe");
  }

 private:
  std::string root_;
};

}  // namespace tqtest
