// What the launcher does on Windows alone: the show state a program is started with, and that no
// handle of ours reaches a started program -- except the single-instance lock while a restart
// hands it on, and then that one alone.
#include <windows.h>
// (after windows.h)
#include <gtest/gtest.h>

#include "platform/SingleInstance.h"
#include "shellcore/StandIns.h"

namespace {

using namespace std::chrono_literals;

TEST(WindowsLauncher, TheProgramsWindowShowsAsAsked) {
  tqtest::StandIns s;
  const std::string program = s.Copy("w", "TQPay.exe");
  const tqtest::StandIn normal = s.Start(program, {"--window"}, tq::WindowStyle::Normal);
  const tqtest::StandIn minimized = s.Start(program, {"--window"}, tq::WindowStyle::Minimized);
  EXPECT_EQ(normal.show, SW_SHOWNORMAL);
  EXPECT_EQ(minimized.show, SW_SHOWMINIMIZED) << "window style 2: minimized, with the focus";
  const auto normalWindow = reinterpret_cast<HWND>(normal.window);
  const auto minimizedWindow = reinterpret_cast<HWND>(minimized.window);
  EXPECT_TRUE(IsWindowVisible(normalWindow));
  EXPECT_FALSE(IsIconic(normalWindow));
  EXPECT_TRUE(IsWindowVisible(minimizedWindow));
  EXPECT_TRUE(IsIconic(minimizedWindow));
}

// A pipe whose write end may be inherited. Once we close our write end, the read end tells
// whether another process still holds one.
class InheritablePipe {
 public:
  InheritablePipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read_, &write_, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
  }
  ~InheritablePipe() {
    if (write_) CloseHandle(write_);
    CloseHandle(read_);
  }
  InheritablePipe(const InheritablePipe&) = delete;
  InheritablePipe& operator=(const InheritablePipe&) = delete;

  bool WriteEndHeldElsewhere() {
    if (write_) CloseHandle(write_);
    write_ = nullptr;
    DWORD available = 0;
    if (PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr)) return true;
    return GetLastError() != ERROR_BROKEN_PIPE;
  }

 private:
  HANDLE read_ = nullptr, write_ = nullptr;
};

TEST(WindowsLauncher, NoHandleReachesTheProgramButTheLockOfARestart) {
  tqtest::StandIns s;
  const std::string program = s.Copy("h", "TQMis.exe");

  {
    // The check sees inheritance where it happens: a program started with every inheritable
    // handle of ours holds the write end.
    InheritablePipe pipe;
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION child{};
    std::wstring commandLine = L"\"" + tq::NativePath(program).wstring() + L"\"";
    ASSERT_TRUE(
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &child));
    EXPECT_TRUE(pipe.WriteEndHeldElsewhere());
    TerminateProcess(child.hProcess, 9);
    WaitForSingleObject(child.hProcess, 5000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }

  const std::string display = "launcher-test-" + std::to_string(GetCurrentProcessId());
  for (bool handOver : {false, true}) {
    SCOPED_TRACE(handOver ? "with a hand-over pending" : "without a hand-over");
    InheritablePipe pipe;
    auto lock = tq::SingleInstance::Acquire(display);
    ASSERT_TRUE(lock && lock->Held());
    lock->HandOverOnNextStart(handOver);
    const tqtest::StandIn child = s.Start(program);
    lock->HandOverOnNextStart(false);
    EXPECT_FALSE(pipe.WriteEndHeldElsewhere());
    // With the hand-over the child holds the lock too: it stays taken after we let go.
    lock.reset();
    EXPECT_EQ(tq::SingleInstance::Acquire(display) == nullptr, handOver);
    ASSERT_TRUE(TerminateProcess(child.process, 9));
    ASSERT_TRUE(tqtest::WaitForExit(child, 10s));
  }
}

}  // namespace
