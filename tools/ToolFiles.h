#pragma once
// The files the administrator's tools write, with who may read them, the same on Linux and
// Windows: a new file that never replaces one already there (a key pair), and a file written
// beside the one it replaces, synced, then renamed over it (the connection file, a signature).
// Paths are UTF-8.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/Paths.h"

#ifdef _WIN32
#include <windows.h>
// (after windows.h)
#include <sddl.h>

#include "platform/windows/Wide.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tqtool {

enum class Access {
  kShared,        // as the folder gives it (0644 on Linux)
  kOwnerOnly,     // this user alone (0600): a secret key
  kSuiteReaders,  // the administrators write, the suite's users read (0640 with the folder's group on
                  // Linux; on Windows Administrators and SYSTEM full control, Users read, nothing
                  // inherited, owned by Administrators)
};

#ifdef _WIN32

// The file's security descriptor as SDDL; empty for what the folder passes down.
inline std::wstring Sddl(Access access, bool administratorsOwn) {
  switch (access) {
    case Access::kShared:
      return {};
    case Access::kSuiteReaders:
      return std::wstring(administratorsOwn ? L"O:BA" : L"") + L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;BU)";
    case Access::kOwnerOnly: {
      std::wstring user = L"OW";  // (should the token not answer: the owner's rights)
      HANDLE token = nullptr;
      if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        BYTE buffer[512];
        DWORD size = 0;
        wchar_t* text = nullptr;
        if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
          user = text;
        ::LocalFree(text);
        ::CloseHandle(token);
      }
      return L"D:P(A;;FA;;;" + user + L")";
    }
  }
  return {};
}

// Creates the file (never over an existing one) with its security descriptor set at creation, so
// it is never readable by more than it should be, even for a moment.
inline HANDLE CreateNew(const std::string& path, Access access) {
  const std::wstring wide = tq::win::Wide(path);
  for (bool administratorsOwn : {true, false}) {
    const std::wstring sddl = Sddl(access, administratorsOwn);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!sddl.empty() &&
        !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
      return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, sd ? &sa : nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = ::GetLastError();
    ::LocalFree(sd);
    // Only an elevated administrator may give the file to Administrators; anybody else keeps it.
    if (h != INVALID_HANDLE_VALUE || error != ERROR_INVALID_OWNER || access != Access::kSuiteReaders) {
      ::SetLastError(error);
      return h;
    }
  }
  return INVALID_HANDLE_VALUE;
}

inline bool WriteAll(HANDLE h, std::string_view data, bool sync) {
  for (size_t done = 0; done < data.size();) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
    if (!::WriteFile(h, data.data() + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return !sync || ::FlushFileBuffers(h);
}

inline bool WriteFileAs(const std::string& path, std::string_view data, Access access, bool sync, std::string* error,
                        bool* exists = nullptr) {
  const HANDLE h = CreateNew(path, access);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (exists) *exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    if (error) *error = tq::win::ErrorText(code);
    return false;
  }
  bool ok = WriteAll(h, data, sync);
  const DWORD code = ::GetLastError();
  ok = ::CloseHandle(h) && ok;
  if (!ok) {
    if (error) *error = tq::win::ErrorText(code);
    ::DeleteFileW(tq::win::Wide(path).c_str());
  }
  return ok;
}

inline void RemoveFile(const std::string& path) { ::DeleteFileW(tq::win::Wide(path).c_str()); }

#else

inline mode_t ModeOf(Access access) {
  return access == Access::kOwnerOnly ? 0600 : access == Access::kSuiteReaders ? 0640 : 0644;
}

inline bool WriteFileAs(const std::string& path, std::string_view data, Access access, bool sync, std::string* error,
                        bool* exists = nullptr) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ModeOf(access));
  if (fd < 0) {
    if (exists) *exists = errno == EEXIST;
    if (error) *error = std::strerror(errno);
    return false;
  }
  // The mode set again: the umask must not decide who reads a password or a key.
  bool ok = ::fchmod(fd, ModeOf(access)) == 0;
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && (!sync || ::fsync(fd) == 0);
  const int code = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    if (error) *error = std::strerror(code);
    ::unlink(path.c_str());
  }
  return ok;
}

inline void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

#endif

// Writes a new file; a file already at the path is left alone (false, and *error says so).
inline bool WriteNewFile(const std::string& path, std::string_view data, Access access, std::string* error) {
  return WriteFileAs(path, data, access, false, error);
}

// Writes the data into a new file beside path (path + ".tmp-" and six random letters), synced to
// disk; its name, or nothing with *error saying why.
inline std::optional<std::string> WriteTempBeside(const std::string& path, std::string_view data, Access access,
                                                  std::string* error) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = path + ".tmp-";
    for (int i = 0; i < 6; ++i) temp += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    bool exists = false;
    if (WriteFileAs(temp, data, access, true, error, &exists)) return temp;
    if (!exists) return std::nullopt;
  }
  if (error) *error = "no free temporary name";
  return std::nullopt;
}

// Renames from over to, replacing it (std::filesystem::rename replaces on Windows too).
inline bool MoveOver(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  std::filesystem::rename(tq::NativePath(from), tq::NativePath(to), ec);
  if (ec && error) *error = ec.message();
  return !ec;
}

// The whole file; nothing when it cannot be read.
inline std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(tq::NativePath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace tqtool
