// What the launcher does on Linux alone: the child's own session, and the descriptors that are
// not close-on-exec (the restart hands its lock on that way).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "shellcore/StandIns.h"

namespace {

using namespace std::chrono_literals;

// Fields of /proc/PID/stat after the name: [2] is the process group, [3] the session.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> out;
  const auto close = all.rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream rest(all.substr(close + 1));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

TEST(PosixLauncher, TheChildRunsInASessionOfItsOwnAndGetsOpenDescriptors) {
  tqtest::StandIns s;
  const tqtest::StandIn child = s.Start(s.Copy("b", "TQAcc.exe"));
  const auto fields = StatFields(static_cast<pid_t>(child.pid));
  ASSERT_GE(fields.size(), 4u);
  EXPECT_EQ(fields[2], std::to_string(child.pid)) << "process group";
  EXPECT_EQ(fields[3], std::to_string(child.pid)) << "session";

  // A descriptor that is not close-on-exec reaches the child (found on PATH by its bare name).
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  tq::MakeProcessLauncher()->Start({"sh", "-c", "echo \"inherited $0\" >&" + std::to_string(p[1]), "ok"},
                                   tq::WindowStyle::Minimized);
  close(p[1]);
  EXPECT_EQ(tqtest::ReadLine(p[0], 10s), "inherited ok");
  close(p[0]);
}

}  // namespace
