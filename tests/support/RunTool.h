#pragma once
// Runs a program of ours as a test would from a shell, but with an argument vector (no shell):
// feeds it stdin, collects its output and exit code. On Windows the arguments (UTF-8) reach the
// program as UTF-16 through CreateProcessW's command line, quoted as the launcher quotes it.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <thread>

#include "platform/windows/CommandLine.h"
#include "platform/windows/Wide.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tqtest {

struct ToolRun {
  int status = -1;  // the exit code; -1 when it did not exit normally
  std::string out;
  std::string err;
};

#ifdef _WIN32

inline std::string DrainPipe(HANDLE pipe) {
  std::string s;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  ::CloseHandle(pipe);
  return s;
}

inline ToolRun RunTool(const std::vector<std::string>& argv, const std::string& input = "") {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&inRead, &inWrite, &inherit, 0) || !::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inherit, 0))
    std::abort();
  // Only the child's ends are inherited.
  for (HANDLE h : {inWrite, outRead, errRead}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  std::vector<std::wstring> wide;
  for (const std::string& a : argv) wide.push_back(tq::win::Wide(a));
  std::wstring commandLine = tq::win::BuildCommandLine(wide);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(wide.front().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  for (HANDLE h : {inRead, outWrite, errWrite}) ::CloseHandle(h);
  ToolRun r;
  if (!started) {
    for (HANDLE h : {inWrite, outRead, errRead}) ::CloseHandle(h);
    r.err = "cannot start " + argv.front() + ": " + tq::win::ErrorText(::GetLastError());
    return r;
  }
  // Inputs are small (a password line): they fit the pipe, so writing first cannot block.
  DWORD written = 0;
  if (!input.empty()) ::WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  ::CloseHandle(inWrite);
  std::thread errReader([&] { r.err = DrainPipe(errRead); });
  r.out = DrainPipe(outRead);
  errReader.join();
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (::GetExitCodeProcess(pi.hProcess, &code)) r.status = static_cast<int>(code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return r;
}

#else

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

#endif

}  // namespace tqtest
