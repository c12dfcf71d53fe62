#pragma once
// Runs a program of ours as a test would from a shell, but with an argument vector (no shell):
// feeds it stdin, collects its output and exit code.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tqtest {

struct ToolRun {
  int status = -1;  // the exit code; -1 when it did not exit normally
  std::string out;
  std::string err;
};

inline std::string DrainPipe(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// beforeExec runs in the child just before the program starts (to become another user, say); a
// false answer ends the child with 126.
inline ToolRun RunTool(const std::vector<std::string>& argv, const std::string& input = "",
                       const std::function<bool()>& beforeExec = {}) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (beforeExec && !beforeExec()) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Inputs are small (a password line): they fit the pipe, so writing first cannot block.
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  ToolRun r;
  r.err = DrainPipe(err[0]);  // stderr first: the tools write little to either
  r.out = DrainPipe(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace tqtest
