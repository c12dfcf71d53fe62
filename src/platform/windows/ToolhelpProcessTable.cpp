// The process list on Windows (a Toolhelp snapshot), and ending processes: WM_CLOSE to their
// top-level windows first, TerminateProcess for whatever is still alive near the end of the grace.
#include <windows.h>
// (after windows.h)
#include <tlhelp32.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/ProcessTable.h"
#include "platform/windows/Wide.h"

namespace tq {
namespace {

using Clock = std::chrono::steady_clock;

// The user a process runs as, as the bytes of its SID; empty when its token cannot be read.
std::vector<BYTE> UserOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  win::Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (!::IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

// The process's creation time: with the id, what tells one process from a later one that got
// the same id.
std::optional<ProcessStartMark> StartMarkOf(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<ProcessStartMark>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool StillRunning(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

// Asks every top-level window of the given processes to close, as a click on its close box
// would (posted: a program that does not answer cannot hold us up).
void PostCloseToWindows(const std::vector<DWORD>& pids) {
  struct Ask {
    const std::vector<DWORD>* pids;
  } ask{&pids};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        const auto* a = reinterpret_cast<const Ask*>(param);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        if (std::binary_search(a->pids->begin(), a->pids->end(), pid)) ::PostMessageW(window, WM_CLOSE, 0, 0);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ask));
}

// Waits until every process has ended or the deadline passes; the ended ones leave the list.
void WaitForExits(std::vector<win::Handle>& processes, Clock::time_point deadline) {
  std::vector<win::Handle> alive;
  for (win::Handle& p : processes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::WaitForSingleObject(p.get(), static_cast<DWORD>(std::max<long long>(left, 0))) != WAIT_OBJECT_0)
      alive.push_back(std::move(p));
  }
  processes.swap(alive);
}

class ToolhelpProcessTable final : public ProcessTable {
 public:
  explicit ToolhelpProcessTable(std::chrono::milliseconds grace) : grace_(grace) {
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session_);
    user_ = UserOf(::GetCurrentProcess());
  }

  std::vector<ProcessEntry> Snapshot() override {
    std::vector<ProcessEntry> out;
    win::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return out;
    const DWORD self = ::GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      const DWORD pid = entry.th32ProcessID;
      if (pid == 0 || pid == self) continue;
      // Only this desktop session's processes (another session is another user's desktop).
      DWORD session = 0;
      if (!::ProcessIdToSessionId(pid, &session) || session != session_) continue;
      // A process we cannot open to read we could not end either, nor tell whose it is.
      win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
      if (!process) continue;
      // Only the user's own: as an administrator too, never another user's.
      if (user_.empty() || UserOf(process.get()) != user_) continue;
      const auto started = StartMarkOf(process.get());
      // A process that has ended but is still held open by someone is no longer a running program.
      if (!started || !StillRunning(process.get())) continue;
      out.push_back(ProcessEntry{pid, win::Utf8(entry.szExeFile), *started});
    }
    std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return out;
  }

  void Terminate(const std::vector<ProcessEntry>& processes) override {
    const auto start = Clock::now();
    const auto deadline = start + grace_;
    const auto forceAt = deadline - std::min<std::chrono::milliseconds>(grace_ / 4, std::chrono::milliseconds(500));

    std::vector<win::Handle> opened;
    std::vector<DWORD> pids;
    for (const ProcessEntry& e : processes) {
      if (e.pid <= 0 || e.pid > MAXDWORD) continue;
      const auto pid = static_cast<DWORD>(e.pid);
      win::Handle process(
          ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
      if (!process) continue;  // already gone, or not ours to end
      // While we hold the handle the id cannot pass to another process. If the process behind
      // it still shows the snapshot's start mark, it is the one in the snapshot.
      const auto started = StartMarkOf(process.get());
      if (!started || *started != e.startMark || !StillRunning(process.get())) continue;
      opened.push_back(std::move(process));
      pids.push_back(pid);
    }
    if (opened.empty()) return;
    std::sort(pids.begin(), pids.end());
    PostCloseToWindows(pids);
    WaitForExits(opened, forceAt);
    for (const win::Handle& p : opened) ::TerminateProcess(p.get(), 1);
    WaitForExits(opened, deadline);
  }

 private:
  std::chrono::milliseconds grace_;
  DWORD session_ = 0;
  std::vector<BYTE> user_;
};

}  // namespace

std::unique_ptr<ProcessTable> MakeProcessTable(std::chrono::milliseconds grace) {
  return std::make_unique<ToolhelpProcessTable>(grace);
}

}  // namespace tq
