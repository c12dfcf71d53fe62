// A stand-in for the program around the single-instance lock, for tests with real processes.
//   hold DISPLAY REPORT      take the lock like a first start, report, keep running
//   restart DISPLAY REPORT   take the lock, start a fresh copy of this program ("hold") that
//                            inherits it, wait until the copy has reported, then end
//   spawn DISPLAY REPORT     take the lock, start a fresh copy without handing the lock on
// Every copy appends one line to REPORT: "<pid> acquired <inherited 0|1>" or "<pid> refused".
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#endif

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Paths.h"
#include "platform/ProcessLauncher.h"
#include "platform/SingleInstance.h"

namespace {

#ifdef _WIN32

std::string Pid() { return std::to_string(GetCurrentProcessId()); }

// One append per line: the copies write the same file.
void Report(const std::string& file, const std::string& line) {
  const std::string text = Pid() + " " + line + "\n";
  const HANDLE h = CreateFileW(tq::NativePath(file).c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

std::string SelfPath() {
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  return n == 0 || n >= MAX_PATH * 2 ? std::string() : tq::Utf8Path(std::filesystem::path(path));
}

[[noreturn]] void RunForever() {
  for (;;) Sleep(INFINITE);
}

#else

std::string Pid() { return std::to_string(::getpid()); }

void Report(const std::string& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  std::string text = Pid() + " " + line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string SelfPath() {
  char self[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n <= 0 ? std::string() : std::string(self, static_cast<size_t>(n));
}

[[noreturn]] void RunForever() {
  for (;;) ::pause();
}

#endif

bool OtherCopyReported(const std::string& file) {
  std::ifstream in(tq::NativePath(file));
  std::string line;
  const std::string me = Pid() + " ";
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
  if (mode == "hold") RunForever();
  const std::string self = SelfPath();
  if (self.empty()) return 2;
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
