#pragma once
// What the downloader's tests share on both platforms: folders of their own, files with a given
// time, signatures made as the administrator makes them.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Paths.h"
#include "platform/UpdateSignature.h"

namespace dltest {

namespace fs = std::filesystem;

inline constexpr std::time_t kOld = 1'600'000'000;  // 2020-09-13
inline constexpr std::time_t kNew = 1'700'000'000;  // 2023-11-14

// A UTF-8 name or path as a path (on Windows a std::string would be read in the ANSI code page).
inline fs::path U8(const std::string& utf8) { return tq::NativePath(utf8); }

// A key pair of the administrator, and signatures made with it.
struct Signer {
  tq::UpdateKeyPair kp = tq::MakeUpdateKeyPair();

  // The text stored as REG_UPDATEKEY: the public key file's last line.
  std::string KeyText() const {
    std::string file = tq::FormatPublicKeyFile(kp.publicKey);
    file.pop_back();
    return file.substr(file.rfind('\n') + 1);
  }
  std::string SignWithComment(const std::string& content, const std::string& trustedComment) const {
    tq::FileHash hash;
    hash.Update(content.data(), content.size());
    return tq::FormatSignatureFile(tq::SignFileHash(kp.secretKey, hash.Final(), trustedComment, "test signature"));
  }
  // As `minisign -Sm NAME` signs: the name and the time in the trusted comment.
  std::string Sign(const std::string& content, const std::string& name, std::time_t when = kNew) const {
    return SignWithComment(content, tq::FormatTrustedComment({when, name, true}));
  }
};

// A temporary folder of its own (standing for a share, a destination or a server's folder).
struct TempFolder {
  explicit TempFolder(const std::string& prefix = "tqshare-") {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      path = fs::temp_directory_path() / (prefix + std::to_string(random()) + std::to_string(random() % 100000));
      std::error_code ec;
      if (fs::create_directory(path, ec)) break;
      if (attempt > 100) std::abort();
    }
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  fs::path path;
};

inline std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void SetMTime(const fs::path& p, std::time_t mtime) {
#ifdef _WIN32
  HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const long long t = static_cast<long long>(mtime) * 10000000LL + 116444736000000000LL;
  FILETIME ft{static_cast<DWORD>(t & 0xffffffff), static_cast<DWORD>(t >> 32)};
  ::SetFileTime(h, nullptr, &ft, &ft);
  ::CloseHandle(h);
#else
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, p.c_str(), times, 0);
#endif
}

inline void Write(const fs::path& p, const std::string& content, std::time_t mtime) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  SetMTime(p, mtime);
}

// The file's own time (a link's, not its target's).
inline std::time_t MTime(const fs::path& p) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return -1;
  const long long t =
      (static_cast<long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  return static_cast<std::time_t>((t - 116444736000000000LL) / 10000000LL);
#else
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mtim.tv_sec;
#endif
}

// The file:// address of a local folder, as an administrator writes it.
inline std::string FileUrlOf(const fs::path& folder) {
#ifdef _WIN32
  return "file:///" + tq::Utf8Path(folder.generic_u8string());
#else
  return "file://" + folder.string();
#endif
}

inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds within = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace dltest
