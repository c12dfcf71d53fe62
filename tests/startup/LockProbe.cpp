// A stand-in for the program around the single-instance lock, for tests with real processes.
//   hold DISPLAY REPORT      take the lock like a first start, report, keep running
//   restart DISPLAY REPORT   take the lock, start a fresh copy of this program ("hold") that
//                            inherits it, wait until the copy has reported, then end
//   spawn DISPLAY REPORT     take the lock, start a fresh copy without handing the lock on
// Every copy appends one line to REPORT: "<pid> acquired <inherited 0|1>" or "<pid> refused".
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ProcessLauncher.h"
#include "platform/SingleInstance.h"

namespace {

void Report(const std::string& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  std::string text = std::to_string(::getpid()) + " " + line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

bool OtherCopyReported(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  const std::string me = std::to_string(::getpid()) + " ";
  while (std::getline(in, line))
    if (line.rfind(me, 0) != 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1], display = argv[2], report = argv[3];
  std::unique_ptr<tq::SingleInstance> lock = tq::SingleInstance::Acquire(display);
  if (!lock) {
    Report(report, "refused");
    return 3;
  }
  Report(report, std::string("acquired ") + (lock->Inherited() ? "1" : "0"));
  if (mode == "hold") {
    for (;;) ::pause();
  }
  char self[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  if (mode == "restart") lock->HandOverOnNextStart(true);
  tq::MakeProcessLauncher()->Start({self, "hold", display, report}, tq::WindowStyle::Normal);
  lock->HandOverOnNextStart(false);
  // Still holding the lock while the new copy starts: the race the restart must not lose.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!OtherCopyReported(report) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Report(report, "ending");
  return 0;
}
