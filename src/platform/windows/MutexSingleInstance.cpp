// The single-instance lock on Windows: a named mutex in the session's namespace.
//
// What is held is the mutex's existence, not its ownership. The kernel removes a named object
// when its last handle closes, however the holder ends (a crash, TerminateProcess), so a lock is
// never left stale. Ownership would not do: it belongs to a thread and cannot pass to another
// process, and the restart must hand the lock on while the old copy still runs. So the first
// copy creates the object and keeps its handle; a copy that finds the object already there
// (ERROR_ALREADY_EXISTS) is refused.
//
// The hand-over: the lock's handle is made inheritable and handed to the launcher, which passes
// that one handle (and no other) to the next program it starts, and tells the new copy the
// handle's value in an environment variable set for that child alone. Windows gives a process no
// documented way to list the handles it inherited, so that value is the marker. The new copy
// takes it out of its environment at once (so nothing it starts sees it), and keeps the handle
// only when it is valid in this process and is a mutex of exactly the lock's name; anything else
// is ignored and the lock is taken the ordinary way.
#include "platform/windows/MutexSingleInstance.h"

#include <windows.h>
// (after windows.h)
#include <sddl.h>
#include <winternl.h>

#include <cwctype>
#include <vector>

#include "platform/Log.h"
#include "platform/SingleInstance.h"
#include "platform/windows/Launch.h"
#include "platform/windows/Wide.h"

namespace tq {
namespace {

std::wstring UserSidText() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  win::Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

std::wstring EncodeName(std::string_view name) {
  static const wchar_t* hex = L"0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
        c == '_') {
      out += static_cast<wchar_t>(c);
    } else {
      out += L'%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out.empty() ? std::wstring(L"none") : out;
}

using NtQueryObjectFn = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);

// One piece of the object information of a handle (its type or its name), as text.
std::wstring ObjectText(NtQueryObjectFn query, HANDLE handle, OBJECT_INFORMATION_CLASS what) {
  std::vector<char> buffer(1024);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ULONG needed = 0;
    const NTSTATUS status = query(handle, what, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status >= 0) {
      // Both answers start with the UNICODE_STRING that holds the text.
      const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
      return text->Buffer ? std::wstring(text->Buffer, text->Length / sizeof(wchar_t)) : std::wstring();
    }
    if (needed <= buffer.size()) return {};
    buffer.resize(needed);
  }
  return {};
}

// Whether the handle is a mutex named `name` (with its "Local\" prefix) in this session's
// namespace: "\Sessions\<n>\BaseNamedObjects\<rest>", or "\BaseNamedObjects\<rest>" in session 0.
bool IsTheLock(HANDLE handle, const std::wstring& name) {
  // (Through void*: FARPROC is a function type of its own.)
  const auto query = reinterpret_cast<NtQueryObjectFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (!query) return false;
  // The type first: asking some kinds of objects (a pipe in use) for their name can block.
  if (ObjectText(query, handle, ObjectTypeInformation) != L"Mutant") return false;
  constexpr std::wstring_view kLocal = L"Local\\";
  if (name.compare(0, kLocal.size(), kLocal) != 0) return false;
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  std::wstring expected = session == 0 ? std::wstring() : L"\\Sessions\\" + std::to_wstring(session);
  expected += L"\\BaseNamedObjects\\";
  expected += name.substr(kLocal.size());
  return ObjectText(query, handle, ObjectNameInformation) == expected;
}

// The lock handed over by the copy that started this one, or null.
HANDLE TakeHandedOverLock(const std::wstring& name) {
  wchar_t value[32] = {};
  const DWORD n = ::GetEnvironmentVariableW(win::kHandOverVariable, value, 32);
  if (n == 0) return nullptr;
  ::SetEnvironmentVariableW(win::kHandOverVariable, nullptr);
  if (n >= 32) return nullptr;
  unsigned long long number = 0;
  for (const wchar_t* p = value; *p; ++p) {
    if (!std::iswdigit(*p)) return nullptr;
    number = number * 10 + static_cast<unsigned>(*p - L'0');
  }
  const auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
  DWORD flags = 0;
  if (number == 0 || !::GetHandleInformation(handle, &flags) || !IsTheLock(handle, name)) return nullptr;
  // Ours now; what we start later does not carry it away.
  ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  return handle;
}

class MutexSingleInstance final : public SingleInstance {
 public:
  MutexSingleInstance(HANDLE lock, bool inherited) : lock_(lock), inherited_(inherited) {}
  ~MutexSingleInstance() override { Release(); }
  MutexSingleInstance(const MutexSingleInstance&) = delete;
  MutexSingleInstance& operator=(const MutexSingleInstance&) = delete;

  void HandOverOnNextStart(bool handOver) override {
    if (!lock_) return;
    ::SetHandleInformation(lock_, HANDLE_FLAG_INHERIT, handOver ? HANDLE_FLAG_INHERIT : 0);
    if (handOver)
      win::SetPendingHandOver(lock_);
    else if (win::PendingHandOver() == lock_)
      win::SetPendingHandOver(nullptr);
  }

  void Release() override {
    if (!lock_) return;
    if (win::PendingHandOver() == lock_) win::SetPendingHandOver(nullptr);
    ::CloseHandle(lock_);
    lock_ = nullptr;
  }

  bool Held() const override { return lock_ != nullptr; }
  bool Inherited() const override { return inherited_; }

 private:
  HANDLE lock_;
  bool inherited_;
};

}  // namespace

namespace win {

std::wstring InstanceLockName(std::string_view displayName) {
  const std::wstring sid = UserSidText();
  if (sid.empty()) return {};
  return L"Local\\tqmain-" + sid + L"-" + EncodeName(displayName);
}

}  // namespace win

std::unique_ptr<SingleInstance> SingleInstance::Acquire(std::string_view displayName) {
  const std::wstring name = win::InstanceLockName(displayName);
  if (name.empty()) {
    Log(LogLevel::Warning, "cannot tell the user for the single-instance lock: a second copy is not refused");
    return std::make_unique<MutexSingleInstance>(nullptr, false);
  }
  if (HANDLE handedOver = TakeHandedOverLock(name)) return std::make_unique<MutexSingleInstance>(handedOver, true);

  const HANDLE lock = ::CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = ::GetLastError();
  if (!lock) {
    Log(LogLevel::Warning,
        "cannot make the single-instance lock (" + win::ErrorText(error) + "): a second copy is not refused");
    return std::make_unique<MutexSingleInstance>(nullptr, false);
  }
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(lock);
    return nullptr;
  }
  return std::make_unique<MutexSingleInstance>(lock, false);
}

}  // namespace tq
