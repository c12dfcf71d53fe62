// Runs the idle launcher and the minimal Qt window program, several times each, and prints
// their resident memory and the ratio. Both run on the same platform plugin: the X display when
// DISPLAY is set, otherwise offscreen.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs a program and returns the number it prints, or -1.
long RunAndRead(const char* program) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtol(out.c_str(), nullptr, 10);
}

long Median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  constexpr int kRuns = 5;
  std::vector<long> launcher, minimal;
  for (int i = 0; i < kRuns; ++i) {
    launcher.push_back(RunAndRead(TQ_IDLE_LAUNCHER));
    minimal.push_back(RunAndRead(TQ_MINIMAL_WINDOW));
  }
  const long l = Median(launcher), m = Median(minimal);
  if (l <= 0 || m <= 0) {
    std::fprintf(stderr, "a measuring program failed (launcher %ld kB, minimal %ld kB)\n", l, m);
    return 1;
  }
  std::printf("platform                         %s\n", std::getenv("DISPLAY") ? "xcb" : "offscreen");
  std::printf("idle launcher, resident (median of %d)   %ld kB\n", kRuns, l);
  std::printf("minimal Qt window, resident (median)   %ld kB\n", m);
  std::printf("ratio launcher / minimal               %.2f\n", static_cast<double>(l) / static_cast<double>(m));
  return 0;
}
