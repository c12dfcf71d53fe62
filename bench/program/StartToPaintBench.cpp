// Process start to the login window painted (REG_HTTPLOC empty), against a minimal Qt window
// program started the same way. Both are run alternately, each round as a fresh process; the time
// runs from just before the spawn to the child's own clock reading after its first paint.
// Prints the medians and their ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/ConnectionFile.h"
#include "settings/Settings.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Runs the probe once; the milliseconds from spawn to its first paint, or -1.
double RunOnce(const std::string& program) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const long long start = NowNs();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return -1;
  }
  std::string text;
  char buf[64];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (text.empty()) return -1;
  return static_cast<double>(std::atoll(text.c_str()) - start) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path here = fs::path(argv[0]).parent_path();
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;

  // A machine of its own: a connection file (the login window checks it first), no download
  // location, and a private runtime folder for the single-instance lock.
  char rootTemplate[] = "/tmp/tqbench-paint-XXXXXX";
  const fs::path root = mkdtemp(rootTemplate);
  fs::create_directories(root / "system");
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  setenv("TQ_MACHINE_ROOT", root.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  {
    std::string record = "0127.0.0.1,1433";
    record.resize(31, ' ');
    record += "tqapp";
    record.resize(61, ' ');
    record += "secret";
    record.resize(91, ' ');
    record += "TQSUITE";
    record.resize(121, ' ');
    FILE* f = std::fopen((root / "system" / std::string(tq::kConnectionFileName)).c_str(), "wb");
    const std::string scrambled = tq::ScrambleText(record);
    std::fwrite(scrambled.data(), 1, scrambled.size(), f);
    std::fclose(f);
  }
  tq::WriteSetting(tq::REG_HTTPLOC, "");

  const std::string login = (here / "bench_login_paint_probe").string();
  const std::string minimal = (here / "bench_minimal_paint_probe").string();
  RunOnce(login);  // warm the file cache for both
  RunOnce(minimal);
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(RunOnce(login));
    b.push_back(RunOnce(minimal));
  }
  fs::remove_all(root);

  const double ma = Median(a), mb = Median(b);
  const char* platform = std::getenv("DISPLAY") ? "xcb" : "offscreen";
  std::printf("platform                                          %s\n", platform);
  std::printf("process start to the login window painted (median of %d): %8.1f ms\n", rounds, ma);
  std::printf("process start to a minimal Qt window painted (median):    %8.1f ms\n", mb);
  std::printf("ratio login / minimal:                                    %8.2f\n", ma / mb);
  return (ma < 0 || mb < 0) ? 1 : 0;
}
