// The Windows hand-over marker: a restarted copy keeps an inherited lock handle only when the
// handle its environment names really is the lock, and the marker never reaches further.
#include <windows.h>
// (after windows.h)
#include <gtest/gtest.h>

#include <string>

#include "platform/SingleInstance.h"
#include "platform/windows/Launch.h"
#include "platform/windows/MutexSingleInstance.h"

namespace {

std::wstring HandleValue(HANDLE h) { return std::to_wstring(reinterpret_cast<uintptr_t>(h)); }

bool MarkerPresent() { return GetEnvironmentVariableW(tq::win::kHandOverVariable, nullptr, 0) != 0; }

TEST(SingleInstanceHandOver, OnlyTheLockItselfCountsAsHandedOver) {
  const std::string display = "handover-" + std::to_string(GetCurrentProcessId());
  const HANDLE otherMutex = CreateMutexW(nullptr, FALSE, L"Local\\tqtest-not-the-lock");
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE otherDisplaysLock = CreateMutexW(nullptr, FALSE, tq::win::InstanceLockName(display + "-x").c_str());
  ASSERT_TRUE(otherMutex && event && otherDisplaysLock);

  const struct {
    const char* what;
    std::wstring marker;
  } forged[] = {
      {"not a number", L"12ab"},
      {"no handle", L"0"},
      {"a handle value not in use", L"999996"},
      {"an event", HandleValue(event)},
      {"a mutex of another name", HandleValue(otherMutex)},
      {"another display's lock", HandleValue(otherDisplaysLock)},
  };
  for (const auto& f : forged) {
    SCOPED_TRACE(f.what);
    SetEnvironmentVariableW(tq::win::kHandOverVariable, f.marker.c_str());
    auto lock = tq::SingleInstance::Acquire(display);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->Held());
    EXPECT_FALSE(lock->Inherited());
    EXPECT_FALSE(MarkerPresent()) << "the marker must not reach the programs this one starts";
  }

  // The lock's own handle, as a restart hands it over: kept, and the lock stays taken by it.
  const HANDLE handedOver = CreateMutexW(nullptr, FALSE, tq::win::InstanceLockName(display).c_str());
  ASSERT_TRUE(handedOver);
  SetEnvironmentVariableW(tq::win::kHandOverVariable, HandleValue(handedOver).c_str());
  auto lock = tq::SingleInstance::Acquire(display);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->Held());
  EXPECT_TRUE(lock->Inherited());
  EXPECT_FALSE(MarkerPresent());
  EXPECT_FALSE(tq::SingleInstance::Acquire(display)) << "the handed-over lock is held";
  lock.reset();
  EXPECT_TRUE(tq::SingleInstance::Acquire(display)) << "released with the last handle";

  CloseHandle(otherMutex);
  CloseHandle(event);
  CloseHandle(otherDisplaysLock);
}

}  // namespace
