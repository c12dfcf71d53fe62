// Keeping the database password out of crash reports on Windows. A crash of this process is not
// handed to Windows Error Reporting (SEM_NOGPFAULTERRORBOX: no report, no dump of our memory, no
// dialog), and should a report be made anyway (a policy that forces one), it leaves the heap --
// where the password lives -- out (WER_FAULT_REPORTING_FLAG_NOHEAP). SEM_FAILCRITICALERRORS keeps
// "insert a disk" boxes away from a program that reads a share.
//
// The error mode is inherited by the processes this one starts; the launcher starts the suite's
// programs with CREATE_DEFAULT_ERROR_MODE so that they keep the system's default. WerSetFlags is
// this process's alone.
//
// What Linux gets from PR_SET_DUMPABLE against debuggers of the same user has no Windows
// counterpart short of changing this process's DACL, which the same user owns and could change
// back: it is not done.
#include "platform/ProcessHardening.h"

#include <windows.h>

namespace tq {

namespace {
// From the Windows SDK's werapi.h (mingw's copy of that header does not compile on its own).
constexpr DWORD kWerNoHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
using WerSetFlagsFunction = HRESULT(WINAPI*)(DWORD);
}  // namespace

void ProtectProcessMemory() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // Looked up rather than linked: a system without it (or a Wine without it) still starts.
  if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll"))
    if (auto setFlags = reinterpret_cast<WerSetFlagsFunction>(
            reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "WerSetFlags"))))
      setFlags(kWerNoHeap);
}

// Nothing to check on Windows: the installer grants the suite's users (BUILTIN\Users) what they
// write -- HKLM\SOFTWARE\TQCONF in the 32-bit view and the program folder -- so there is no group
// to join. A right that is missing anyway shows as the failed write itself.
std::optional<std::string> MissingSuiteGroup() { return std::nullopt; }

}  // namespace tq
