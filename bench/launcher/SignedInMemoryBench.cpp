// The resident memory of the real program, idle and docked after a real sign-in against the
// stand-in, against a Qt program that keeps one frameless window with Korean text in the same
// font open. Needs an X display with a window manager and a tray host (scripts/with-x11.sh): the
// login is found on screen and typed into as a person would (it takes the keyboard itself), the
// launcher is waited for, and both are left idle for the same time before their memory is read.
// Two cases: a download location with every file current (the office), and none. Interleaved
// pairs in alternating order.
//   bench_signed_in_memory [pairs]     (default 11; TQ_BENCH_MAPS=DIR keeps both memory maps)
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/BenchProcess.h"
#include "support/BenchStats.h"
#include "support/OfficeCase.h"
#include "support/StandinFixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kIdle = 2s;  // left alone this long before its memory is read

std::string Output(const std::vector<std::string>& argv) {
  bench::Child c(argv, true);
  std::string all;
  for (std::string line; !(line = c.ReadLine(5s)).empty();) all += line;
  c.Wait();
  return all;
}

// The id of a visible window named exactly `name` that belongs to `pid`, waited for.
std::string WaitWindow(const std::string& name, pid_t pid, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string id = Output(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^" + name + "$"});
    if (!id.empty()) return id;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

bool WaitActive(const std::string& id, std::chrono::seconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output({"/usr/bin/xdotool", "getactivewindow"}) == id) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

struct Memory {
  long rss = -1, anon = -1, file = -1;
};

// With TQ_BENCH_MAPS set to a folder, the last reading of each side also leaves its memory map
// there (NAME-CASE.smaps), to see where the memory goes.
const char* whichCase = "";  // "office" or "none", for the names of the kept maps

void KeepMaps(pid_t pid, const char* name) {
  const char* folder = std::getenv("TQ_BENCH_MAPS");
  if (!folder) return;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::ofstream(std::string(folder) + "/" + name + "-" + whichCase + ".smaps") << in.rdbuf();
}

Memory Read(pid_t pid, const char* name) {
  KeepMaps(pid, name);
  return {bench::StatusKb(pid, "VmRSS"), bench::StatusKb(pid, "RssAnon"), bench::StatusKb(pid, "RssFile")};
}

// The program, signed in as hong and docked; its memory after the idle time.
Memory Program() {
  bench::Child p({TQ_PROGRAM});
  const std::string login = WaitWindow("로그인", p.pid);
  if (login.empty() || !WaitActive(login)) return {};
  bench::RunQuietly({"/usr/bin/xdotool", "type", "--delay", "5", "hong"});
  bench::RunQuietly({"/usr/bin/xdotool", "key", "Return"});
  bench::RunQuietly({"/usr/bin/xdotool", "type", "--delay", "5", "Hong!2024"});
  bench::RunQuietly({"/usr/bin/xdotool", "key", "Return"});
  if (WaitWindow("Orvane Main", p.pid).empty()) return {};
  std::this_thread::sleep_for(kIdle);
  return Read(p.pid, "program");
}

Memory Floor() {
  bench::Child f({TQ_FLOOR_WINDOW});
  if (WaitWindow("tq-floor-window", f.pid).empty()) return {};
  std::this_thread::sleep_for(kIdle);
  return Read(f.pid, "floor");
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 11;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display with a window manager and a tray host (scripts/with-x11.sh)\n");
    return 1;
  }
  for (bool office : {true, false}) {
    tqtest::StandinFixture db;
    fs::create_directories(db.root().root() / "runtime");
    fs::permissions(db.root().root() / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (db.root().root() / "runtime").c_str(), 1);
    bench::OfficeCase machine(office);
    whichCase = office ? "office" : "none";
    bench::Pairs rss, anon, file;
    for (int i = 0; i < pairs; ++i) {
      Memory a, b;
      if (i % 2 == 0) {
        a = Program();
        b = Floor();
      } else {
        b = Floor();
        a = Program();
      }
      // On a loaded machine a run can miss its window's deadline: it is run once more.
      if (a.rss < 0) {
        std::fprintf(stderr, "a run of the program did not reach the docked launcher; once more\n");
        a = Program();
      }
      rss.Add(a.rss, b.rss);
      anon.Add(a.anon, b.anon);
      file.Add(a.file, b.file);
    }
    const std::string which = office ? ", office" : ", no location";
    bench::PrintPairs("signed-in launcher resident" + which, rss, "kB");
    bench::PrintPairs("  of it anonymous" + which, anon, "kB");
    bench::PrintPairs("  of it file-backed" + which, file, "kB");
  }
  return 0;
}
