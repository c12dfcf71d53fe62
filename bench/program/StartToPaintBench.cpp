// From exec to the login window's first pixels on the screen (the X server under Xvfb when
// DISPLAY is set, with the program's own platform plugin; offscreen otherwise), against the floor
// program that shows the same two frameless windows in turn. Two cases: the office (a download
// location on a loopback server, every file current: the start-up pass asks four times) and no
// location. The program and the floor run as interleaved pairs, each a fresh process, in
// alternating order; the time runs from just before the spawn to the child's own clock reading.
// Beside the time, the processor time each run took: on a machine others load too, it moves less.
//   bench_start_to_paint [pairs] [program probe] [floor probe]
//     (default 15 pairs and the probes beside it; two programs given compare them instead)
#include <filesystem>
#include <string>

#include "support/BenchProcess.h"
#include "support/BenchStats.h"
#include "support/ConnectionFileWriter.h"
#include "support/OfficeCase.h"
#include "support/TempMachineRoot.h"

namespace fs = std::filesystem;

namespace {

struct Run {
  double ms = -1;   // from the spawn to the pixels
  double cpu = -1;  // the processor time it took (to its end, right after the pixels)
};

Run RunOnce(const std::string& program) {
  bench::Child child({program});
  const std::string line = child.ReadLine();
  child.Wait();
  if (line.empty()) return {};
  return {static_cast<double>(std::atoll(line.c_str()) - child.startedNs) / 1e6, child.cpuMs};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path here = fs::path(argv[0]).parent_path();
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string program = argc > 2 ? argv[2] : (here / "bench_login_paint_probe").string();
  const std::string floor = argc > 3 ? argv[3] : (here / "bench_floor_paint_probe").string();
  std::printf("platform %s\n", std::getenv("DISPLAY") ? "xcb" : "offscreen");

  for (bool office : {true, false}) {
    // A machine of its own: a connection file (the login checks it first) and a private runtime
    // folder for the single-instance lock.
    TempMachineRoot root;
    tqtest::WriteConnectionFile({"1", "127.0.0.1,1433", "tqapp", "secret", "TQSUITE"});
    fs::create_directories(root.root() / "runtime");
    fs::permissions(root.root() / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root.root() / "runtime").c_str(), 1);
    bench::OfficeCase machine(office);

    RunOnce(program);  // warms the file cache for both
    RunOnce(floor);
    bench::Pairs p, cpu;
    for (int i = 0; i < pairs; ++i) {
      Run a, b;
      if (i % 2 == 0) {
        a = RunOnce(program);
        b = RunOnce(floor);
      } else {
        b = RunOnce(floor);
        a = RunOnce(program);
      }
      p.Add(a.ms, b.ms);
      cpu.Add(a.cpu, b.cpu);
    }
    // Every run of the program asks four times and is told "not modified" four times.
    if (office && (machine.notModified() != 4 * (pairs + 1) || machine.requests() != machine.notModified()))
      std::printf("(office case: %d requests, %d answered 'not modified', %d expected)\n", machine.requests(),
                  machine.notModified(), 4 * (pairs + 1));
    bench::PrintPairs(office ? "exec to login pixels, office" : "exec to login pixels, no location", p, "ms");
    bench::PrintPairs(office ? "  its processor time, office" : "  its processor time, no location", cpu, "ms");
  }
  return 0;
}
