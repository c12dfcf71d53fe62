#pragma once
// What the administrator's tools need of the console, the same on Linux and Windows. A tool
// defines ToolMain(argc, argv) with UTF-8 arguments and includes this header once: it supplies
// the program's entry point.
//   - Windows: wmain takes the arguments as UTF-16 and hands them on as UTF-8 (the C runtime's
//     narrow argv would be in the ANSI code page); std::cout and std::cerr write through
//     WriteConsoleW on a console (Hangul shows whatever the console's code page) and as UTF-8
//     bytes into a file or a pipe.
//   - Linux: main, the streams as they are.
// ReadLine reads one line typed at the console, without echo for a password (termios on Linux,
// the console mode on Windows).
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <streambuf>

#include "platform/windows/Wide.h"
#else
#include <termios.h>
#include <unistd.h>
#endif

int ToolMain(int argc, char** argv);

namespace tqtool {

#ifdef _WIN32

// A console handle (not a file, not a pipe).
inline bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// An output stream's buffer over a standard handle: whole lines (and whatever is there when the
// stream is flushed) go out in one call, never a character cut in two.
class StdHandleBuf : public std::streambuf {
 public:
  explicit StdHandleBuf(DWORD which) : handle_(::GetStdHandle(which)) {}
  ~StdHandleBuf() override { Write(); }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    pending_.push_back(static_cast<char>(c));
    if (c == '\n') Write();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    if (std::memchr(s, '\n', static_cast<size_t>(n))) Write();
    return n;
  }
  int sync() override {
    Write();
    return 0;
  }

 private:
  void Write() {
    // A UTF-8 sequence still incomplete at the end waits for the rest.
    size_t end = pending_.size();
    size_t back = 0;
    while (back < 3 && back < end && (static_cast<unsigned char>(pending_[end - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back < end) {
      const auto lead = static_cast<unsigned char>(pending_[end - 1 - back]);
      const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (need > back + 1) end -= back + 1;
    }
    if (end == 0 || !handle_ || handle_ == INVALID_HANDLE_VALUE) return;
    const std::string_view text(pending_.data(), end);
    DWORD written = 0;
    if (IsConsole(handle_)) {
      const std::wstring wide = tq::win::Wide(text);
      ::WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
      ::WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    pending_.erase(0, end);
  }

  HANDLE handle_;
  std::string pending_;
};

inline bool StdinIsTerminal() { return IsConsole(::GetStdHandle(STD_INPUT_HANDLE)); }

// One line typed at the console, as UTF-8; false at the end of the input.
inline bool ReadLine(std::string& out, bool echo) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!IsConsole(in)) return static_cast<bool>(std::getline(std::cin, out));
  DWORD mode = 0;
  ::GetConsoleMode(in, &mode);
  if (!echo) ::SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  std::wstring line;
  wchar_t buf[256];
  bool ok = false;
  for (DWORD n = 0; ::ReadConsoleW(in, buf, 256, &n, nullptr) && n > 0;) {
    line.append(buf, n);
    if (line.back() == L'\n') {
      ok = true;
      break;
    }
  }
  if (!echo) ::SetConsoleMode(in, mode);
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  out = tq::win::Utf8(line);
  return ok || !out.empty();
}

#else

inline bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

inline bool ReadLine(std::string& out, bool echo) {
  termios old{};
  const bool restore = !echo && tcgetattr(STDIN_FILENO, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  return ok;
}

#endif

}  // namespace tqtool

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
  tqtool::StdHandleBuf out(STD_OUTPUT_HANDLE), err(STD_ERROR_HANDLE);
  std::streambuf* oldOut = std::cout.rdbuf(&out);
  std::streambuf* oldErr = std::cerr.rdbuf(&err);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(tq::win::Utf8(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = ToolMain(argc, argv.data());
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  return status;
}
#else
int main(int argc, char** argv) { return ToolMain(argc, argv); }
#endif
