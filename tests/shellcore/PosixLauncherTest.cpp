// The launcher, with real child processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Fields of /proc/PID/stat after the name: [0] is the state, [3] the session, [19] the start time.
std::vector<std::string> StatFields(pid_t pid) {
  // The process may be collected between the open and the read: the read then fails (ESRCH),
  // which counts as "no such process".
  std::string all;
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
  std::vector<std::string> out;
  const auto close = all.rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream rest(all.substr(close + 1));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

TEST(PosixLauncher, AFailedStartRaisesStartErrorNamingTheProgram) {
  tqtest::StandIns dirs;
  const auto notExecutable = dirs.dir() / "TQPay.exe";
  std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
  chmod(notExecutable.c_str(), 0644);
  const std::string cases[] = {
      (dirs.dir() / "missing" / "TQMis.exe").string(),  // no such file
      notExecutable.string(),                           // no execute right
      dirs.dir().string(),                              // a folder
      "tq-no-such-program-on-path",                     // a bare name not on PATH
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
}

TEST(PosixLauncher, ArgumentsArriveWhole) {
  tqtest::StandIns s;
  const std::string program = s.Copy("Suite Folder", "TQPay.exe");
  const auto out = s.dir() / "args.txt";
  const tqtest::StandIn child =
      s.Start(program, {"--args-to", out.string(), "123456", "two words", "", "'quoted' \"too\"", "$HOME;*"});
  s.Release(child);
  ASSERT_TRUE(tqtest::WaitForExit(child.pidfd, 10s));
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], program);
  EXPECT_EQ(
      std::vector<std::string>(lines.begin() + 5, lines.end()),
      (std::vector<std::string>{"--args-to", out.string(), "123456", "two words", "", "'quoted' \"too\"", "$HOME;*"}));
}

TEST(PosixLauncher, AnEndedChildLeavesNoZombie) {
  tqtest::StandIns s;
  const std::string program = s.Copy("a", "TQSALE.exe");
  const tqtest::StandIn child = s.Start(program, {"--args-to", (s.dir() / "args.txt").string()});
  const std::string startMark = StatFields(child.pid).at(19);
  s.Release(child);
  ASSERT_TRUE(tqtest::WaitForExit(child.pidfd, 10s));
  // Once it has ended, its entry must go (be collected) rather than stay as a zombie ("Z").
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<std::string> fields = StatFields(child.pid);
  while (!fields.empty() && fields.at(19) == startMark && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
    fields = StatFields(child.pid);
  }
  EXPECT_TRUE(fields.empty() || fields.at(19) != startMark) << "state " << fields.at(0);
}

TEST(PosixLauncher, TheChildRunsInASessionOfItsOwnAndFindsBareNamesOnPath) {
  tqtest::StandIns s;
  const tqtest::StandIn child = s.Start(s.Copy("b", "TQAcc.exe"));
  const auto fields = StatFields(child.pid);
  ASSERT_GE(fields.size(), 4u);
  EXPECT_EQ(fields[2], std::to_string(child.pid)) << "process group";
  EXPECT_EQ(fields[3], std::to_string(child.pid)) << "session";

  // A bare program name is looked up on PATH; the open descriptor reaches it.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  tq::MakeProcessLauncher()->Start({"sh", "-c", "echo \"inherited $0\" >&" + std::to_string(p[1]), "ok"},
                                   tq::WindowStyle::Minimized);
  close(p[1]);
  EXPECT_EQ(tqtest::ReadLine(p[0], 10s), "inherited ok");
  close(p[0]);
}

}  // namespace
