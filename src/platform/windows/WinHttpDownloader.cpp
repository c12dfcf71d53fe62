// The downloader on Windows: http and https over WinHTTP, file:// addresses (this machine's folders
// and UNC shares) read with the file API, and the destination's files through Win32 handles, under
// the shared rules of common/DownloadEngine.cpp.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "platform/Downloader.h"
#include "platform/Paths.h"
#include "platform/common/DownloadEngine.h"
#include "platform/windows/Wide.h"

namespace tq {
namespace {

using download::Answer;
using download::LocalCopy;
using download::Outcome;
using download::PartialFile;
using download::Receiver;
using download::Request;
using download::WriteTrouble;
using win::Handle;
using win::Utf8;
using win::Wide;

constexpr long long kUnixEpochInFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601

long long UnixTime(const FILETIME& ft) {
  const long long t = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (t - kUnixEpochInFileTime) / 10000000LL;
}

FILETIME FileTimeOf(long long unixSeconds) {
  const long long t = unixSeconds * 10000000LL + kUnixEpochInFileTime;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xffffffffLL);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(t) >> 32);
  return ft;
}

// Up to `len` bytes of a file at `offset`: the count read, 0 at the end, -1 on an error.
long long ReadHandleAt(HANDLE h, long long offset, char* buffer, size_t len, DWORD* error) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffLL);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(len, 1u << 30));
  if (!::ReadFile(h, buffer, want, &n, &at)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF) return 0;
    if (error) *error = e;
    return -1;
  }
  return n;
}

std::string RandomSuffix() {
  static const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mutex mutex;
  static std::mt19937 random(std::random_device{}() ^ ::GetCurrentProcessId() ^ ::GetTickCount());
  std::lock_guard<std::mutex> lock(mutex);
  std::string out;
  for (int i = 0; i < 6; ++i) out += letters[random() % 62];
  return out;
}

// An installed copy moved aside because it was in use (a program running, a component loaded) is
// named ".NAME.old-XXXXXX"; it goes with a later download, once nothing holds it.
constexpr std::string_view kAsideMark = ".old-";

// Removes a copy moved aside, read-only or not; one still in use stays (or goes when let go).
void RemoveAside(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(path.c_str());
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  const DWORD m = ::GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  out.resize(m);
  return out;
}

// The installed copy, opened at its name without following a link there: a link (any reparse
// point) or a folder at the name is no copy. Others may read, write and rename the file meanwhile,
// as on Linux.
class Win32Copy : public LocalCopy {
 public:
  Win32Copy(Handle h, long long modified) : h_(std::move(h)), modified_(modified) {}
  long long ReadAt(long long offset, char* buffer, size_t len) override {
    return ReadHandleAt(h_.get(), offset, buffer, len, nullptr);
  }
  long long Size() override {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(h_.get(), &size) ? size.QuadPart : -1;
  }
  long long ModifiedAt() override { return modified_; }

 private:
  Handle h_;
  long long modified_;
};

// A partial file, opened without letting others delete it: another download's clean-up cannot
// take it while it is written, and a download that died leaves one anybody may remove. It is
// renamed into place through its own handle.
class Win32Partial : public PartialFile {
 public:
  Win32Partial(Handle h, std::wstring path) : h_(std::move(h)), path_(std::move(path)) {}
  ~Win32Partial() override {
    if (placed_) return;
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    const bool marked = ::SetFileInformationByHandle(h_.get(), FileDispositionInfo, &gone, sizeof gone);
    h_.Reset();
    if (!marked) ::DeleteFileW(path_.c_str());
  }
  long long ReadAt(long long offset, char* buffer, size_t len) override {
    return ReadHandleAt(h_.get(), offset, buffer, len, &error_);
  }
  bool Write(const char* data, size_t len) override {
    while (len > 0) {
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(len, 1u << 30));
      if (!::WriteFile(h_.get(), data, want, &n, nullptr)) return Fail();
      data += n;
      len -= n;
    }
    return true;
  }
  bool Flush() override { return ::FlushFileBuffers(h_.get()) || Fail(); }
  void SetModifiedAt(long long seconds) override {
    const FILETIME ft = FileTimeOf(seconds);
    ::SetFileTime(h_.get(), nullptr, nullptr, &ft);
  }
  // A new file takes the rights the folder gives its files: nothing to copy from the old one.
  void TakePermissionsOf(LocalCopy*) override {}

  bool Replace(const std::string& targetUtf8) override {
    const std::wstring target = FullPath(Wide(targetUtf8));
    if (RenameTo(target)) return Placed();
    DWORD error = ::GetLastError();
    const DWORD there = ::GetFileAttributesW(target.c_str());
    if (error == ERROR_ACCESS_DENIED && there != INVALID_FILE_ATTRIBUTES && !(there & FILE_ATTRIBUTE_DIRECTORY)) {
      // The copy there is open (a program of the suite running, a component loaded) or read-only:
      // Windows does not replace it, but lets it be renamed. It moves aside and the new file takes
      // its name; the old one goes now or with a later download, once nothing holds it.
      const size_t slash = target.find_last_of(L"\\/");
      const std::wstring aside =
          target.substr(0, slash + 1) + L"." + target.substr(slash + 1) + Wide(kAsideMark) + Wide(RandomSuffix());
      if (::MoveFileExW(target.c_str(), aside.c_str(), 0)) {
        if (RenameTo(target)) {
          RemoveAside(aside);
          return Placed();
        }
        error = ::GetLastError();
        ::MoveFileExW(aside.c_str(), target.c_str(), 0);
      } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
        error = ERROR_SHARING_VIOLATION;  // in use and not to be moved: no matter of the folder's rights
      }
    } else if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY)) {
      error = ERROR_ALREADY_EXISTS;  // a folder at the file's name: in the way, not a matter of rights
    } else if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_NOT_SAME_DEVICE) {
      // A file system that cannot rename through a handle (some network shares): by name instead.
      h_.Reset();
      if (::MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Placed();
      error = ::GetLastError();
    }
    error_ = error;
    return false;
  }
  int error() const override { return static_cast<int>(error_); }

 private:
  bool RenameTo(const std::wstring& target) {
    if (!h_) return false;
    std::string buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.data(), target.size() * sizeof(wchar_t));
    return ::SetFileInformationByHandle(h_.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
  }
  bool Placed() {
    placed_ = true;
    h_.Reset();
    return true;
  }
  bool Fail() {
    error_ = ::GetLastError();
    return false;
  }

  Handle h_;
  std::wstring path_;
  bool placed_ = false;
  DWORD error_ = 0;
};

class Win32Files : public download::FileSystem {
 public:
  bool IsFolder(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::unique_ptr<LocalCopy> OpenCopy(const std::string& path) override {
    Handle h(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h || ::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
      return nullptr;
    return std::make_unique<Win32Copy>(std::move(h), UnixTime(info.ftLastWriteTime));
  }

  // A partial file another download still writes cannot be deleted (it is open without sharing
  // deletion) and stays; so does a copy moved aside that is still in use.
  void RemoveLeftovers(const std::string& folder) override {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((Wide(folder) + L"\\.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      const std::string name = Utf8(found.cFileName);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const std::wstring path = Wide(JoinPath(folder, name));
      if (download::IsPartialName(name))
        ::DeleteFileW(path.c_str());
      else if (download::IsDownloadTempName(name, kAsideMark))
        RemoveAside(path);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }

  long long FreeBytes(const std::string& folder) override {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(Wide(folder).c_str(), &available, nullptr, nullptr))
      return std::numeric_limits<long long>::max();
    return static_cast<long long>(
        std::min<unsigned long long>(available.QuadPart, std::numeric_limits<long long>::max()));
  }

  std::unique_ptr<PartialFile> MakePartial(const std::string& folder, const std::string& name, int* error) override {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::wstring path = Wide(JoinPath(folder, "." + name + std::string(download::kPartMark) + RandomSuffix()));
      Handle h(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
      if (h) return std::make_unique<Win32Partial>(std::move(h), path);
      *error = static_cast<int>(::GetLastError());
      if (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
  }

  WriteTrouble Classify(int error) override {
    switch (static_cast<DWORD>(error)) {
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
      case ERROR_FILE_TOO_LARGE:
        return WriteTrouble::kNoSpace;
      case ERROR_PATH_NOT_FOUND:
      case ERROR_FILE_NOT_FOUND:
      case ERROR_DIRECTORY:
        return WriteTrouble::kNoFolder;
      case ERROR_ACCESS_DENIED:
      case ERROR_WRITE_PROTECT:
      case ERROR_NETWORK_ACCESS_DENIED:
        return WriteTrouble::kNotWritable;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_USER_MAPPED_FILE:
        return WriteTrouble::kInUse;
      default:
        return WriteTrouble::kOther;
    }
  }
  std::string ErrorText(int error) override { return win::ErrorText(static_cast<DWORD>(error)); }
  // Who may write a folder is said by its access list, not by a group of its own.
  std::string FolderGroup(const std::string&) override { return {}; }
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The path a file:// address names: "file:///C:/dist/x" is C:\dist\x, "file://server/share/x" the
// share's \\server\share\x. Empty when the address is no file address.
std::wstring LocalPathOfFileUrl(const std::string& url) {
  constexpr std::string_view scheme = "file://";
  if (url.compare(0, scheme.size(), scheme) != 0) return {};
  const std::string_view rest = std::string_view(url).substr(scheme.size());
  const size_t slash = rest.find('/');
  const std::string host(rest.substr(0, slash));
  std::string path = slash == std::string_view::npos ? "/" : PercentDecoded(rest.substr(slash));
  if (path.find('\0') != std::string::npos) return {};
  std::replace(path.begin(), path.end(), '/', '\\');
  if (!host.empty()) return L"\\\\" + Wide(host) + Wide(path);
  if (path.size() >= 3 && path[2] == ':') path.erase(0, 1);  // "\C:\dist" is C:\dist
  return Wide(path);
}

// Errors of the file API that mean the share's server did not answer.
bool IsUnreachableShare(DWORD error) {
  switch (error) {
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NO_NET_OR_BAD_PATH:
    case ERROR_REM_NOT_LIST:
      return true;
    default:
      return false;
  }
}

Outcome FileTrouble(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
    return Outcome::kMissing;
  return IsUnreachableShare(error) ? Outcome::kUnreachable : Outcome::kFailed;
}

// A file of this machine or of a share, read as a transfer: its time answers the conditional
// request, and a folder or nothing at the name is no file.
Answer GetFile(const Request& request, const Receiver& receive, const DownloaderOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  Answer answer;
  const std::wstring path = LocalPathOfFileUrl(request.url);
  if (path.empty()) return answer;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    answer.outcome = FileTrouble(::GetLastError());
    return answer;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    answer.outcome = Outcome::kMissing;
    return answer;
  }
  Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h || !::GetFileInformationByHandle(h.get(), &info)) {
    answer.outcome = FileTrouble(::GetLastError());
    return answer;
  }
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    answer.outcome = Outcome::kMissing;
    return answer;
  }
  answer.contentLength = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  answer.fileTime = UnixTime(info.ftLastWriteTime);
  if (request.ifModifiedSince && answer.fileTime <= *request.ifModifiedSince) {
    answer.outcome = Outcome::kNotModified;
    return answer;
  }
  if (answer.contentLength > request.maxBytes) {
    answer.outcome = Outcome::kStopped;
    return answer;
  }
  std::string buffer(1 << 16, '\0');
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      answer.outcome = FileTrouble(::GetLastError());
      return answer;
    }
    if (n == 0) break;
    if (!receive(buffer.data(), n)) {
      answer.outcome = Outcome::kStopped;
      return answer;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(options.totalTimeoutSec)) {
      answer.outcome = Outcome::kUnreachable;
      return answer;
    }
  }
  answer.outcome = Outcome::kDone;
  return answer;
}

// A WinHTTP handle closed at the end of its scope.
class Internet {
 public:
  explicit Internet(HINTERNET h = nullptr) : h_(h) {}
  ~Internet() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// WinHTTP's errors that mean no answer at all: a location that gave one is not asked again in
// the pass (as libcurl's timeouts, refused connections and unknown hosts or proxies on Linux).
// Wine hands on the socket's own codes for some of them (WSAETIMEDOUT for a server that never
// answers), where Windows gives WinHTTP's.
bool IsUnreachable(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_TIMEOUT:
    case WSAETIMEDOUT:
    case WSAECONNREFUSED:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
      return true;
    default:
      return false;
  }
}

Outcome HttpTrouble(DWORD error) { return IsUnreachable(error) ? Outcome::kUnreachable : Outcome::kFailed; }

// The proxy the user's Internet settings name (as the browser uses them), read once per factory;
// a configuration script or automatic detection is asked per server, and its answer kept.
class ProxySettings {
 public:
  ProxySettings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie)) return;
    autoDetect_ = ie.fAutoDetect;
    Take(ie.lpszAutoConfigUrl, &autoConfigUrl_);
    Take(ie.lpszProxy, &proxy_);
    Take(ie.lpszProxyBypass, &bypass_);
  }

  HINTERNET OpenSession() const {
    if (!proxy_.empty())
      return ::WinHttpOpen(L"TQSUITE", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_.c_str(),
                           bypass_.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass_.c_str(), 0);
    return ::WinHttpOpen(L"TQSUITE", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                         0);
  }

  // Sets the proxy a configuration script or automatic detection gives for this address.
  void Apply(HINTERNET session, HINTERNET request, const std::wstring& url, const std::wstring& server) {
    if (!autoDetect_ && autoConfigUrl_.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = found_.find(server);
    if (found == found_.end()) {
      WINHTTP_AUTOPROXY_OPTIONS options{};
      options.dwFlags = (autoDetect_ ? WINHTTP_AUTOPROXY_AUTO_DETECT : 0) |
                        (autoConfigUrl_.empty() ? 0 : WINHTTP_AUTOPROXY_CONFIG_URL);
      options.dwAutoDetectFlags = autoDetect_ ? WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A : 0;
      options.lpszAutoConfigUrl = autoConfigUrl_.empty() ? nullptr : autoConfigUrl_.c_str();
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      Found entry;
      if (::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
        entry.accessType = info.dwAccessType;
        Take(info.lpszProxy, &entry.proxy);
        Take(info.lpszProxyBypass, &entry.bypass);
      }
      found = found_.emplace(server, entry).first;
    }
    const Found& entry = found->second;
    if (entry.accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return;
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = entry.accessType;
    info.lpszProxy = const_cast<wchar_t*>(entry.proxy.c_str());
    info.lpszProxyBypass = entry.bypass.empty() ? nullptr : const_cast<wchar_t*>(entry.bypass.c_str());
    ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
  }

 private:
  struct Found {
    DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring proxy, bypass;
  };
  static void Take(wchar_t* text, std::wstring* into) {
    if (!text) return;
    *into = text;
    ::GlobalFree(text);
  }

  bool autoDetect_ = false;
  std::wstring autoConfigUrl_, proxy_, bypass_;
  std::mutex mutex_;
  std::map<std::wstring, Found> found_;
};

std::wstring HeaderText(HINTERNET request, DWORD query) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return text;
}

class WinHttpTransport : public download::Transport {
 public:
  explicit WinHttpTransport(const DownloaderOptions& options) : options_(options) {}

  Answer Get(const Request& request, const Receiver& receive) override {
    if (request.url.rfind("file:", 0) == 0) return GetFile(request, receive, options_);
    return GetHttp(request, receive);
  }

 private:
  Answer GetHttp(const Request& request, const Receiver& receive) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto total = std::chrono::seconds(std::max(1L, options_.totalTimeoutSec));
    Answer answer;
    const std::wstring url = Wide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength =
        parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return answer;
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    if (host.size() > 2 && host.front() == L'[' && host.back() == L']') host = host.substr(1, host.size() - 2);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    // Connecting (the name lookup included) has its own limit; after that no step may wait longer
    // than the low-speed time, so a silent server ends the transfer within it.
    const int connectMs = static_cast<int>(std::max(1L, options_.connectTimeoutSec) * 1000);
    const long lowSpeedSec = options_.lowSpeedTimeSec > 0 ? options_.lowSpeedTimeSec : options_.totalTimeoutSec;
    const int waitMs = static_cast<int>(std::max(1L, lowSpeedSec) * 1000);
    const HINTERNET session = Session(connectMs, waitMs);
    if (!session) return answer;
    Internet connection(::WinHttpConnect(session, host.c_str(), parts.nPort, 0));
    if (!connection) {
      answer.outcome = HttpTrouble(::GetLastError());
      return answer;
    }
    // The address is percent-encoded already: WinHTTP must send it as it is.
    Internet handle(::WinHttpOpenRequest(
        connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (secure ? WINHTTP_FLAG_SECURE : 0)));
    if (!handle) return answer;
    HINTERNET h = handle.get();
    DWORD waitOption = static_cast<DWORD>(waitMs);
    ::WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &waitOption, sizeof waitOption);
    // Redirects are followed as on Linux: up to five, between http and https.
    DWORD redirects = 5, policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    ::WinHttpSetOption(h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    ::WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    proxy_.Apply(session, h, url, std::wstring(parts.lpszScheme, parts.dwSchemeLength) + L"://" + host);
    if (parts.dwUserNameLength > 0) {
      const std::wstring user = Wide(PercentDecoded(Utf8(std::wstring(parts.lpszUserName, parts.dwUserNameLength))));
      const std::wstring password = Wide(
          PercentDecoded(Utf8(std::wstring(parts.lpszPassword ? parts.lpszPassword : L"", parts.dwPasswordLength))));
      ::WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(), password.c_str(),
                              nullptr);
    }
    if (request.ifModifiedSince) {
      SYSTEMTIME since{};
      const FILETIME ft = FileTimeOf(*request.ifModifiedSince);
      wchar_t date[WINHTTP_TIME_FORMAT_BUFSIZE / sizeof(wchar_t)] = {};
      if (::FileTimeToSystemTime(&ft, &since) && ::WinHttpTimeFromSystemTime(&since, date)) {
        const std::wstring header = std::wstring(L"If-Modified-Since: ") + date;
        ::WinHttpAddRequestHeaders(h, header.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD);
      }
    }
    if (!::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(h, nullptr)) {
      answer.outcome = HttpTrouble(::GetLastError());
      return answer;
    }
    if (Clock::now() - start > total) {
      answer.outcome = Outcome::kUnreachable;
      return answer;
    }

    DWORD status = 0, size = sizeof status;
    ::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status == 304) {
      DrainShortBody(h);
      answer.outcome = Outcome::kNotModified;
      return answer;
    }
    if (status == 404 || status == 410) {
      DrainShortBody(h);
      answer.outcome = Outcome::kMissing;
      return answer;
    }
    if (status != 200) {
      DrainShortBody(h);
      return answer;
    }
    const std::wstring length = HeaderText(h, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty() && std::all_of(length.begin(), length.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
      answer.contentLength = length.size() > 18 ? std::numeric_limits<long long>::max() : std::stoll(length);
    SYSTEMTIME modified{};
    size = sizeof modified;
    FILETIME modifiedFt{};
    if (request.wantFileTime &&
        ::WinHttpQueryHeaders(h, WINHTTP_QUERY_LAST_MODIFIED | WINHTTP_QUERY_FLAG_SYSTEMTIME,
                              WINHTTP_HEADER_NAME_BY_INDEX, &modified, &size, WINHTTP_NO_HEADER_INDEX) &&
        ::SystemTimeToFileTime(&modified, &modifiedFt))
      answer.fileTime = UnixTime(modifiedFt);
    if (answer.contentLength > request.maxBytes) {
      answer.outcome = Outcome::kStopped;
      return answer;
    }

    // The body. WinHTTP has no low-speed limit: a server that sends less than lowSpeedBytesPerSec
    // over lowSpeedTimeSec is cut here, counted over windows of that length.
    const auto window = std::chrono::seconds(std::max(1L, lowSpeedSec));
    const long long windowFloor = options_.lowSpeedTimeSec > 0 ? options_.lowSpeedBytesPerSec * lowSpeedSec : 0;
    auto windowStart = Clock::now();
    long long received = 0, windowStartBytes = 0;
    std::string buffer(1 << 16, '\0');
    for (;;) {
      // What has arrived, waited for no longer than the low-speed time: a read of a whole buffer
      // would wait for the buffer to fill, and a dripping server would never be cut.
      DWORD available = 0, n = 0;
      if (!::WinHttpQueryDataAvailable(h, &available) ||
          (available > 0 &&
           !::WinHttpReadData(h, buffer.data(), std::min<DWORD>(available, static_cast<DWORD>(buffer.size())), &n))) {
        answer.outcome = HttpTrouble(::GetLastError());
        return answer;
      }
      if (n == 0) break;
      received += n;
      if (!receive(buffer.data(), n)) {
        answer.outcome = Outcome::kStopped;
        return answer;
      }
      const auto now = Clock::now();
      if (now - start > total) {
        answer.outcome = Outcome::kUnreachable;
        return answer;
      }
      if (now - windowStart >= window) {
        if (received - windowStartBytes < windowFloor) {
          answer.outcome = Outcome::kUnreachable;
          return answer;
        }
        windowStart = now;
        windowStartBytes = received;
      }
    }
    answer.outcome = Outcome::kDone;
    return answer;
  }

  // Reads the rest of an answer without a file in it (a 304 has none, an error page a few bytes):
  // WinHTTP keeps the connection for the next request only once the answer has been read to its
  // end. A longer body is left, and the connection closes with the request.
  static void DrainShortBody(HINTERNET request) {
    char buffer[4096];
    DWORD total = 0;
    while (total < 64 * 1024) {
      DWORD n = 0;
      if (!::WinHttpReadData(request, buffer, sizeof buffer, &n) || n == 0) return;
      total += n;
    }
  }

  // One session for all of the factory's requests: WinHTTP keeps a session's connections open
  // and takes them again, so a pass's files and a launcher entry's fetch go over one connection.
  HINTERNET Session(int connectMs, int waitMs) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (!session_) {
      session_ = std::make_unique<Internet>(proxy_.OpenSession());
      if (!*session_) {
        session_.reset();
        return nullptr;
      }
      ::WinHttpSetTimeouts(session_->get(), connectMs, connectMs, waitMs, waitMs);
    }
    return session_->get();
  }

  DownloaderOptions options_;
  ProxySettings proxy_;
  std::mutex sessionMutex_;
  std::unique_ptr<Internet> session_;
};

}  // namespace

std::unique_ptr<DownloaderFactory> MakeDownloaderFactory(DownloaderOptions options) {
  auto transport = std::make_shared<WinHttpTransport>(options);
  return download::MakeFactory(std::move(options), std::make_shared<Win32Files>(), std::move(transport));
}

}  // namespace tq
