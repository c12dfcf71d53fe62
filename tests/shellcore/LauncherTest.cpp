// The launcher, with real child processes (the same cases on Linux and on Windows).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <fstream>
#include <thread>

#include "shellcore/StandIns.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// When the process with this id started, as long as the system still knows it (nothing once its
// last trace is gone).
std::optional<std::string> KnownStart(tq::ProcessId pid) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!known) return std::nullopt;
  return std::to_string(created.dwHighDateTime) + ":" + std::to_string(created.dwLowDateTime);
#else
  // Field 22 of /proc/PID/stat. The process may be collected between the open and the read: the
  // read then fails (ESRCH), which counts as "no such process".
  std::string all;
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto close = all.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(all.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 20) return std::nullopt;
  return fields[19];
#endif
}

// PATH with one more folder in front, while the object lives.
class PathPrefix {
 public:
  explicit PathPrefix(const std::filesystem::path& folder) {
#ifdef _WIN32
    saved_.resize(32767);
    saved_.resize(GetEnvironmentVariableW(L"PATH", saved_.data(), static_cast<DWORD>(saved_.size())));
    SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + saved_).c_str());
#else
    saved_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (folder.string() + ":" + saved_).c_str(), 1);
#endif
  }
  ~PathPrefix() {
#ifdef _WIN32
    SetEnvironmentVariableW(L"PATH", saved_.c_str());
#else
    setenv("PATH", saved_.c_str(), 1);
#endif
  }
  PathPrefix(const PathPrefix&) = delete;
  PathPrefix& operator=(const PathPrefix&) = delete;

 private:
  std::filesystem::path::string_type saved_;
};

TEST(Launcher, AFailedStartRaisesStartErrorNamingTheProgram) {
  tqtest::StandIns dirs;
  const auto notExecutable = dirs.dir() / "TQPay.exe";
  std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
#ifndef _WIN32
  chmod(notExecutable.c_str(), 0644);
#endif
  const std::string cases[] = {
      tq::Utf8Path(dirs.dir() / "missing" / "TQMis.exe"),                // no such file
      tq::Utf8Path(dirs.dir()) + "/\xEC\x97\x86\xEB\x8A\x94/TQMis.exe",  // nor in a folder "없는"
      tq::Utf8Path(notExecutable),                                       // not a program it may run
      tq::Utf8Path(dirs.dir()),                                          // a folder
      "tq-no-such-program-on-path",                                      // a bare name not on PATH
  };
  auto launcher = tq::MakeProcessLauncher();
  for (const std::string& program : cases) {
    try {
      launcher->Start({program, "1"}, tq::WindowStyle::Normal);
      ADD_FAILURE() << program << " started";
    } catch (const tq::StartError& e) {
      EXPECT_NE(std::string(e.what()).find(program), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(launcher->Start({}, tq::WindowStyle::Normal), tq::StartError);
  EXPECT_THROW(launcher->Start({""}, tq::WindowStyle::Normal), tq::StartError);
}

// Every argument reaches the program as it was, however it has to be written on the way (on
// Windows: one command line, split again by the program's CommandLineToArgvW).
TEST(Launcher, ArgumentsArriveWhole) {
  tqtest::StandIns s;
  const std::string program = s.Copy("Suite \xED\x8F\xB4\xEB\x8D\x94", "TQPay.exe");  // "Suite 폴더"
  const std::string out = tq::Utf8Path(s.dir() / "args.txt");
  const std::vector<std::string> awkward = {
      "123456",
      "two words",
      "",
      "'quoted' \"too\"",
      "$HOME;*",
      "%PATH%",
      "trailing\\",
      "two trailing\\\\",
      "back\\\"quote",
      "a\\\\b c",
      "a\"\"b",
      "\"",
      "\\\\server\\share\\",
      "C:\\Program Files\\TQ\\",
      "tab\there",
      " lead",
      "trail ",
      "^&|<>()",
      "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99 \xEB\x98\xA0",  // "홍길동 똠"
  };
  std::vector<std::string> options{"--args-to", out};
  options.insert(options.end(), awkward.begin(), awkward.end());
  const tqtest::StandIn child = s.Start(program, options);
  s.Release(child);
  ASSERT_TRUE(tqtest::WaitForExit(child, 10s));
  const auto lines = Lines(tq::NativePath(out));
  ASSERT_EQ(lines.size(), 5 + options.size());
  EXPECT_EQ(lines[0], program);
  for (size_t i = 0; i < options.size(); ++i) EXPECT_EQ(lines[5 + i], options[i]) << "argument " << i;
}

// The launcher never waits for a program, but nothing of an ended one stays behind (on Linux no
// zombie; on Windows no handle of the launcher keeps the ended process's object).
TEST(Launcher, AnEndedChildLeavesNothingBehind) {
  tqtest::StandIns s;
  const std::string program = s.Copy("a", "TQSALE.exe");
  tqtest::StandIn child = s.Start(program, {"--args-to", tq::Utf8Path(s.dir() / "args.txt")});
  const auto startMark = KnownStart(child.pid);
  ASSERT_TRUE(startMark);
  s.Release(child);
  ASSERT_TRUE(tqtest::WaitForExit(child, 10s));
  s.Forget(child);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (KnownStart(child.pid) == startMark && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  EXPECT_NE(KnownStart(child.pid), startMark) << "the ended process is still known";
}

TEST(Launcher, FindsABareNameOnPath) {
  tqtest::StandIns s;
  const std::string program = s.Copy("on path", "TQOnPath.exe");
  PathPrefix path(tq::NativePath(program).parent_path());
  const tqtest::StandIn child = s.Start("TQOnPath.exe");
  EXPECT_GT(child.pid, 0);
  EXPECT_FALSE(tqtest::HasEnded(child));
#ifdef _WIN32
  // As Windows finds programs: ".exe" is added to a name without an extension.
  const tqtest::StandIn plain = s.Start("TQOnPath");
  EXPECT_FALSE(tqtest::HasEnded(plain));
#endif
}

}  // namespace
