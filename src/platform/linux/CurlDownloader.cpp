// The downloader on Linux: the transfer over libcurl (http, https, file://) and the destination's
// POSIX file system, under the shared rules of common/DownloadEngine.cpp.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>

#include "platform/Downloader.h"
#include "platform/Paths.h"
#include "platform/common/DownloadEngine.h"

namespace tq {
namespace {

using download::Answer;
using download::LocalCopy;
using download::Outcome;
using download::PartialFile;
using download::Receiver;
using download::Request;
using download::WriteTrouble;

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The local path a file:// URL names, or empty when it cannot be read.
std::string LocalPathOfFileUrl(const std::string& url) {
  std::string path;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &p, CURLU_URLDECODE) == CURLUE_OK && p) path = p;
    curl_free(p);
  }
  curl_url_cleanup(u);
  return path;
}

bool IsRegularFileAt(const std::string& path) {
  struct stat s {};
  return !path.empty() && ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// Server trouble that is no answer at all: a location that gave it is not asked again in the pass.
bool IsUnreachable(CURLcode rc) {
  return rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
         rc == CURLE_COULDNT_RESOLVE_PROXY;
}

// One transport serves every downloader its factory makes, and keeps the handle of its last
// request: libcurl keeps that handle's connections open, so the requests of an update pass (and
// a launcher entry's file and its signature) go over one connection to the server instead of a
// new one each.
class CurlTransport : public download::Transport {
 public:
  explicit CurlTransport(const DownloaderOptions& options) : options_(options) { GlobalInitOnce(); }
  ~CurlTransport() override {
    if (idle_) curl_easy_cleanup(idle_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Answer Get(const Request& request, const Receiver& receive) override {
    Answer answer;
    const bool isFile = request.url.rfind("file:", 0) == 0;
    // A directory answers file:// with an empty body: it is not the file.
    if (isFile && !IsRegularFileAt(LocalPathOfFileUrl(request.url))) {
      answer.outcome = Outcome::kMissing;
      return answer;
    }
    CURL* curl = TakeHandle();
    if (!curl) throw DownloadError("다운로드를 시작할 수 없습니다.");
    // What differs from one request to the next is set on every request; the rest stays as
    // MakeHandle set it.
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receive);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
    curl_easy_setopt(curl, CURLOPT_FILETIME, request.wantFileTime ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_TIMECONDITION,
                     static_cast<long>(request.ifModifiedSince ? CURL_TIMECOND_IFMODSINCE : CURL_TIMECOND_NONE));
    curl_easy_setopt(curl, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(request.ifModifiedSince.value_or(0)));
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0, unmet = 0;
    curl_off_t contentLength = -1, fileTime = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONDITION_UNMET, &unmet);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &fileTime);
    GiveBack(curl);

    answer.contentLength = contentLength;
    answer.fileTime = fileTime;
    if (rc == CURLE_OK) {
      if (unmet || status == 304)
        answer.outcome = Outcome::kNotModified;
      else
        answer.outcome = isFile || status == 200 ? Outcome::kDone : Outcome::kFailed;
    } else if (IsUnreachable(rc)) {
      answer.outcome = Outcome::kUnreachable;
    } else if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED) {
      answer.outcome = Outcome::kStopped;
    } else if (rc == CURLE_HTTP_RETURNED_ERROR && (status == 404 || status == 410)) {
      answer.outcome = Outcome::kMissing;
    } else {
      answer.outcome = Outcome::kFailed;
    }
    return answer;
  }

 private:
  static size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    const size_t len = size * count;
    return (*static_cast<const Receiver*>(user))(data, len) ? len : 0;
  }

  // The kept handle with its open connections, or a new one while another thread's request
  // holds it.
  CURL* TakeHandle() {
    CURL* handle = nullptr;
    {
      std::lock_guard lock(mutex_);
      std::swap(handle, idle_);
    }
    return handle ? handle : MakeHandle();
  }

  // A handle with the options every request shares.
  CURL* MakeHandle() {
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedBytesPerSec);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_.lowSpeedTimeSec);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options_.totalTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    return curl;
  }
  void GiveBack(CURL* handle) {
    {
      std::lock_guard lock(mutex_);
      if (!idle_) {
        idle_ = handle;
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  DownloaderOptions options_;
  std::mutex mutex_;
  CURL* idle_ = nullptr;
};

// The installed copy, never through a symlink: a link at the file's name is no copy (the fetch
// replaces the link itself), and the mode and times of whatever it points to are never used.
class PosixCopy : public LocalCopy {
 public:
  PosixCopy(int fd, const struct stat& st) : fd_(fd), st_(st) {}
  ~PosixCopy() override { ::close(fd_); }
  long long ReadAt(long long offset, char* buffer, size_t len) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, len, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  long long Size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  }
  long long ModifiedAt() override { return st_.st_mtim.tv_sec; }
  mode_t permissions() const { return st_.st_mode & 0777; }  // never setuid, setgid or sticky

 private:
  int fd_;
  struct stat st_;
};

// A partial file, locked (flock) for as long as its descriptor is open, and readable by the
// folder's group so that another member's download can tell whether it is still being written.
class PosixPartial : public PartialFile {
 public:
  PosixPartial(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixPartial() override {
    // Removed before its lock goes, so no one ever sees it unlocked.
    if (!path_.empty()) ::unlink(path_.c_str());
    ::close(fd_);
  }
  long long ReadAt(long long offset, char* buffer, size_t len) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, len, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      return n;
    }
  }
  bool Write(const char* data, size_t len) override {
    size_t done = 0;
    while (done < len) {
      const ssize_t n = ::write(fd_, data + done, len - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool Flush() override { return Check(::fdatasync(fd_) == 0); }
  void SetModifiedAt(long long seconds) override {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ::futimens(fd_, times);
  }
  void TakePermissionsOf(LocalCopy* old) override {
    ::fchmod(fd_, old ? static_cast<PosixCopy*>(old)->permissions() : 0644);
  }
  bool Replace(const std::string& target) override {
    if (!Check(::rename(path_.c_str(), target.c_str()) == 0)) return false;
    path_.clear();
    return true;
  }
  int error() const override { return error_; }

 private:
  bool Check(bool ok) {
    if (!ok) error_ = errno;
    return ok;
  }
  int fd_;
  std::string path_;
  int error_ = 0;
};

class PosixFiles : public download::FileSystem {
 public:
  bool IsFolder(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::unique_ptr<LocalCopy> OpenCopy(const std::string& path) override {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != named.st_ino || st.st_dev != named.st_dev) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixCopy>(fd, st);
  }

  // A partial file another download is still writing is locked and stays; one this user may not
  // open or remove stays too.
  void RemoveLeftovers(const std::string& folder) override {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      if (!download::IsPartialName(e->d_name)) continue;
      const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat held {
      }, named{};
      if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
          named.st_dev == held.st_dev)
        ::unlinkat(dfd, e->d_name, 0);
      ::close(fd);
    }
    ::closedir(dir);
  }

  long long FreeBytes(const std::string& folder) override {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::numeric_limits<long long>::max();
    const unsigned long long free = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    return static_cast<long long>(std::min<unsigned long long>(free, std::numeric_limits<long long>::max()));
  }

  // Creates PATH, whose last six characters are replaced until the name is new, readable by the
  // group from the start: a file made 0600 (as mkostemp does) and opened up a moment later would
  // stay for good if its download were killed in that moment, as no other member could open it
  // to see that nobody holds it.
  static int CreateWithUniqueEnd(std::string& path) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      for (size_t i = path.size() - 6; i < path.size(); ++i) path[i] = kLetters[random() % (sizeof kLetters - 1)];
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
      if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
  }

  std::unique_ptr<PartialFile> MakePartial(const std::string& folder, const std::string& name, int* error) override {
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::string templ = JoinPath(folder, "." + name + std::string(download::kPartMark) + "XXXXXX");
      const int fd = CreateWithUniqueEnd(templ);
      if (fd < 0) {
        *error = errno;
        return nullptr;
      }
      ::fchmod(fd, 0640);  // whatever the umask took away
      // Another download may hold it for a moment to see whether it is left over: wait for that.
      struct stat held {
      }, named{};
      if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(templ.c_str(), &named) == 0 &&
          held.st_ino == named.st_ino && held.st_dev == named.st_dev)
        return std::make_unique<PosixPartial>(fd, templ);
      ::close(fd);  // it was taken for a left-over in that moment: make another
    }
    *error = EAGAIN;
    return nullptr;
  }

  WriteTrouble Classify(int err) override {
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) return WriteTrouble::kNoSpace;
    if (err == ENOENT || err == ENOTDIR) return WriteTrouble::kNoFolder;
    if (err == EACCES || err == EPERM || err == EROFS) return WriteTrouble::kNotWritable;
    return WriteTrouble::kOther;
  }
  std::string ErrorText(int err) override { return std::strerror(err); }

  // The group that owns a folder, by name (its number when it has no name).
  std::string FolderGroup(const std::string& folder) override {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return {};
    if (const struct group* g = ::getgrgid(st.st_gid)) return g->gr_name;
    return std::to_string(st.st_gid);
  }
};

}  // namespace

std::unique_ptr<DownloaderFactory> MakeDownloaderFactory(DownloaderOptions options) {
  auto transport = std::make_shared<CurlTransport>(options);
  return download::MakeFactory(std::move(options), std::make_shared<PosixFiles>(), std::move(transport));
}

}  // namespace tq
