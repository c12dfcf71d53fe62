// The downloader over libcurl, checking minisign signatures (UpdateSignature.cpp).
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
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/Downloader.h"
#include "platform/UpdateSignature.h"

namespace tq {
namespace {

// A signature file is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxSignatureBytes = 16 * 1024;
constexpr const char* kPartMark = ".part-";

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Percent-encoding of a file name: everything but RFC 3986's unreserved characters.
std::string EncodeName(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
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

// The installed copy, never through a symlink: a link at the file's name is no copy (the fetch
// replaces the link itself), and the mode and times of whatever it points to are never used.
struct LocalFile {
  int fd = -1;
  struct stat st {};
  LocalFile() = default;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile() {
    if (fd >= 0) ::close(fd);
  }
  bool present() const { return fd >= 0; }
  mode_t permissions() const { return st.st_mode & 0777; }  // never setuid, setgid or sticky
};

void OpenLocal(const std::string& path, LocalFile& local) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (::fstat(fd, &local.st) != 0 || !S_ISREG(local.st.st_mode) || local.st.st_ino != named.st_ino ||
      local.st.st_dev != named.st_dev) {
    ::close(fd);
    return;
  }
  local.fd = fd;
}

bool IsLocalFile(const std::string& path) {
  LocalFile local;
  OpenLocal(path, local);
  return local.present();
}

// A small file read whole, not through a symlink; empty when missing, unreadable or too large.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  LocalFile f;
  OpenLocal(path, f);
  if (!f.present() || static_cast<size_t>(f.st.st_size) > limit) return std::nullopt;
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > limit) return std::nullopt;
  }
}

// The hash signatures cover, read piece by piece from the start of the file.
std::optional<std::string> HashOfFile(int fd) {
  FileHash hash;
  char buf[1 << 16];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return hash.Final();
    hash.Update(buf, static_cast<size_t>(n));
    at += n;
  }
}

// Partial files are named ".NAME.part-XXXXXX" and locked by the process writing them for as long as
// it writes: a partial file nobody holds was left by a download that died.
bool IsPartialName(const char* name) {
  const std::string_view n(name);
  const size_t mark = n.rfind(kPartMark);
  if (n.size() < 2 || n[0] != '.' || mark == std::string_view::npos || mark == 0) return false;
  const std::string_view suffix = n.substr(mark + std::strlen(kPartMark));
  return suffix.size() == 6 &&
         std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Removes the partial files that downloads killed before they finished left in the folder. A
// partial file another download is still writing is locked and stays; one this user may not open
// or remove stays too.
void RemoveLeftovers(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (!IsPartialName(e->d_name)) continue;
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

// A new partial file in the folder, locked for as long as the descriptor stays open, and readable
// by the folder's group so that another member's download can tell whether it is still being
// written. Returns -1 and sets *err when none can be made.
int OpenPartial(const std::string& folder, const std::string& name, std::string* path, int* err) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string templ = folder + "/." + name + kPartMark + "XXXXXX";
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) {
      *err = errno;
      return -1;
    }
    ::fchmod(fd, 0640);
    // Another download may hold it for a moment to see whether it is left over: wait for that.
    struct stat held {
    }, named{};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(templ.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      *path = templ;
      return fd;
    }
    ::close(fd);  // it was taken for a left-over in that moment: make another
  }
  *err = EAGAIN;
  return -1;
}

// One transfer's sink: the body goes either to memory (signatures) or to a partial file in the
// destination folder. While the body matches the local copy byte for byte, nothing is written: a
// file that comes back unchanged needs neither a partial file nor the right to write the folder.
// At the first byte that differs, the partial file is made and takes the matching part from the
// local copy.
struct Sink {
  std::string folder;
  std::string fileName;
  std::string* memory = nullptr;
  size_t memoryLimit = 0;
  int fd = -1;
  std::string tempPath;
  curl_off_t written = 0;  // body bytes received
  int writeErrno = 0;
  int localFd = -1;          // the local copy, compared against while it matches (not owned)
  bool diverged = false;     // the body is known to differ from the local copy
  curl_off_t maxBytes = 0;   // the body may not be longer than this
  curl_off_t freeBytes = 0;  // nor may the partial file grow past the folder's free space
  bool tooLarge = false;

  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { Discard(); }
  void Discard() {
    // Removed before its lock goes, so no one ever sees it unlocked.
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    tempPath.clear();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // True while every byte so far matched the local copy: the body is that copy, once the copy
  // has no more bytes than the body.
  bool SameAsLocal() const {
    if (localFd < 0 || diverged) return false;
    struct stat st {};
    return ::fstat(localFd, &st) == 0 && st.st_size == written;
  }
  // Compares the next body bytes with the local copy at the same place.
  bool Matches(const char* data, size_t len) {
    char buf[65536];
    size_t done = 0;
    while (done < len) {
      const size_t want = std::min(len - done, sizeof buf);
      const ssize_t n = ::pread(localFd, buf, want, static_cast<off_t>(written) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || std::memcmp(buf, data + done, static_cast<size_t>(n)) != 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Makes the partial file and gives it the part of the body that matched the local copy.
  bool StartWriting() {
    diverged = true;
    if (written > freeBytes) {
      writeErrno = ENOSPC;
      return false;
    }
    if (!OpenTemp()) return false;
    char buf[65536];
    off_t at = 0;
    while (at < static_cast<off_t>(written)) {
      const size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(written) - at, sizeof buf));
      const ssize_t n = ::pread(localFd, buf, want, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !WriteAll(buf, static_cast<size_t>(n))) {
        if (n <= 0) writeErrno = n < 0 ? errno : EIO;
        return false;
      }
      at += n;
    }
    return true;
  }
  bool WriteAll(const char* data, size_t len) {
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(fd, data + done, len - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        writeErrno = errno;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool OpenTemp() {
    fd = OpenPartial(folder, fileName, &tempPath, &writeErrno);
    return fd >= 0;
  }
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * count;
  if (sink->memory) {
    if (sink->memory->size() + len > sink->memoryLimit) return 0;
    sink->memory->append(data, len);
    return len;
  }
  if (sink->written + static_cast<curl_off_t>(len) > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;
  }
  if (sink->fd < 0) {
    if (sink->localFd >= 0 && !sink->diverged && sink->Matches(data, len)) {
      sink->written += static_cast<curl_off_t>(len);
      return len;
    }
    if (sink->localFd >= 0 ? !sink->StartWriting() : !sink->OpenTemp()) return 0;
  }
  // The disk is not filled to the last byte by one download: past the free space it stops.
  if (sink->written + static_cast<curl_off_t>(len) > sink->freeBytes) {
    sink->writeErrno = ENOSPC;
    return 0;
  }
  if (!sink->WriteAll(data, len)) return 0;
  sink->written += static_cast<curl_off_t>(len);
  return len;
}

// The group that owns a folder, by name (its number when it has no name).
std::string FolderGroup(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  if (const struct group* g = ::getgrgid(st.st_gid)) return g->gr_name;
  return std::to_string(st.st_gid);
}

[[noreturn]] void ThrowWriteError(int err, const std::string& folder, const std::string& fileName) {
  if (err == ENOSPC || err == EDQUOT || err == EFBIG)
    throw DownloadError("디스크 공간이 부족하여 받을 수 없습니다: " + folder + "/" + fileName);
  if (err == ENOENT || err == ENOTDIR) throw DownloadError("받을 폴더가 없습니다: " + folder);
  if (err == EACCES || err == EPERM || err == EROFS)
    throw FolderNotWritable(folder, FolderGroup(folder), "받을 폴더에 쓸 수 없습니다: " + folder);
  throw DownloadError("받을 폴더에 쓸 수 없습니다: " + folder + " (" + std::strerror(err) + ")");
}

// Server trouble that is no answer at all: a location that gave it is not asked again in the pass.
bool IsUnreachable(CURLcode rc) {
  return rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
         rc == CURLE_COULDNT_RESOLVE_PROXY;
}

// The locations that did not answer, shared by a factory and the downloaders it makes.
class UnreachableLocations {
 public:
  bool Contains(const std::string& base) {
    std::lock_guard<std::mutex> lock(mutex_);
    return bases_.count(base) > 0;
  }
  void Add(const std::string& base) {
    std::lock_guard<std::mutex> lock(mutex_);
    bases_.insert(base);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bases_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> bases_;
};

// The provisioned key; nullopt when none is provisioned. A key that cannot be read or used stops
// everything: nothing may be installed or started unchecked.
std::optional<UpdatePublicKey> LoadKey(const DownloaderOptions& options) {
  if (!options.updateKey) return std::nullopt;
  std::optional<std::string> text = options.updateKey();
  if (!text) throw UpdateKeyError("업데이트 키(REG_UPDATEKEY)를 읽을 수 없습니다.");
  if (Trim(*text).empty()) return std::nullopt;
  KeyTextError why = KeyTextError::kNone;
  std::optional<UpdatePublicKey> key = ParseUpdateKey(*text, &why);
  if (key) return key;
  if (why == KeyTextError::kFirstFormat)
    throw UpdateKeyError("업데이트 키(REG_UPDATEKEY)가 이전 형식입니다. 관리자에게 새 형식의 키를 요청해 주십시요.");
  throw UpdateKeyError("업데이트 키(REG_UPDATEKEY)가 올바르지 않습니다.");
}

// Why a fetched file is not installed, in the user's words.
std::string RefusalText(SignatureVerdict verdict, const std::string& fileName, const TrustedComment& comment) {
  switch (verdict) {
    case SignatureVerdict::kLegacyAlgorithm:
      return fileName + ": 지원하지 않는 서명 형식이어서 설치하지 않았습니다.";
    case SignatureVerdict::kOtherKey:
      return fileName + ": 업데이트 키와 다른 키로 서명되어 설치하지 않았습니다.";
    case SignatureVerdict::kNoNameOrTime:
      return fileName + ": 서명에 파일 이름과 시각이 없어 설치하지 않았습니다.";
    case SignatureVerdict::kOtherFile:
      return fileName + ": 다른 파일(" + comment.fileName + ")의 서명이어서 설치하지 않았습니다.";
    case SignatureVerdict::kOlder:
      return fileName + ": 설치된 파일보다 오래된 서명이어서 설치하지 않았습니다.";
    case SignatureVerdict::kGood:
    case SignatureVerdict::kBadComment:
    case SignatureVerdict::kBadSignature:
      break;
  }
  return fileName + ": 서명이 올바르지 않아 설치하지 않았습니다.";
}

// What the signature kept beside the installed copy says.
struct KeptSignature {
  std::optional<int64_t> signedAt;  // its time, when it is a signature of this file by this key
  bool holdsForLocal = false;       // it is, and the installed copy is what it signed
};

KeptSignature ReadKept(const UpdatePublicKey& key, const std::string& target, const std::string& fileName,
                       int localFd) {
  KeptSignature kept;
  std::optional<std::string> text = ReadSmallFile(target + std::string(kSignatureSuffix), kMaxSignatureBytes);
  std::optional<SignatureFile> sig = text ? ParseSignatureFile(*text) : std::nullopt;
  TrustedComment comment;
  if (!sig || CheckSignature(key, *sig, {}, fileName, std::nullopt, &comment) != SignatureVerdict::kGood) return kept;
  kept.signedAt = comment.timestamp;
  if (localFd >= 0) {
    std::optional<std::string> hash = HashOfFile(localFd);
    kept.holdsForLocal = hash && CheckSignature(key, *sig, *hash, fileName, std::nullopt) == SignatureVerdict::kGood;
  }
  return kept;
}

// Where a normalised location's files are, and whether that is the local file system.
struct Source {
  std::string baseUrl;  // ends in "/"
  bool isFile = false;
};

class CurlDownloader : public DownloaderComponent {
 public:
  CurlDownloader(const DownloaderOptions& options, std::shared_ptr<UnreachableLocations> unreachable)
      : options_(options), unreachable_(std::move(unreachable)) {}

  bool DownloadFile(const std::string& location, const std::string& destinationFolder,
                    const std::string& fileName) override {
    updated_ = false;
    const std::string target = destinationFolder + "/" + fileName;
    // No location: nothing to fetch, the local copy (if any) is what there is.
    if (location.empty()) return IsLocalFile(target);

    struct stat folderStat {};
    if (::stat(destinationFolder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
      throw DownloadError("받을 폴더가 없습니다: " + destinationFolder);
    const std::optional<UpdatePublicKey> key = LoadKey(options_);

    LocalFile local;
    OpenLocal(target, local);
    const bool haveLocal = local.present();
    // A location that cannot be used, or that did not answer earlier in this pass: server trouble.
    const std::optional<std::string> base = NormaliseLocation(location);
    if (!base || unreachable_->Contains(*base)) return haveLocal;
    Source src{*base, base->rfind("file:", 0) == 0};
    RemoveLeftovers(destinationFolder);

    const std::string url = src.baseUrl + EncodeName(fileName);
    // A directory answers file:// with an empty body: it is not the file.
    if (src.isFile && !IsRegularFileAt(LocalPathOfFileUrl(url))) return haveLocal;

    KeptSignature kept;
    if (key) kept = ReadKept(*key, target, fileName, local.fd);
    // With a key, a copy that its kept signature does not cover is asked for in full: whatever the
    // dates say, it must be replaced by a signed file (or, when it is that file, get its signature).
    const bool conditional = haveLocal && (!key || kept.holdsForLocal);

    Sink sink;
    sink.folder = destinationFolder;
    sink.fileName = fileName;
    sink.localFd = local.fd;
    sink.maxBytes = options_.maxFileBytes;
    sink.freeBytes = FreeBytes(destinationFolder);
    CURL* curl = NewHandle(url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxFileBytes));
    if (conditional) {
      curl_easy_setopt(curl, CURLOPT_TIMECONDITION, static_cast<long>(CURL_TIMECOND_IFMODSINCE));
      curl_easy_setopt(curl, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(local.st.st_mtim.tv_sec));
    }
    CURLcode rc = curl_easy_perform(curl);
    long status = 0, unmet = 0;
    curl_off_t contentLength = -1, fileTime = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONDITION_UNMET, &unmet);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &fileTime);
    curl_easy_cleanup(curl);

    if (sink.writeErrno != 0) {
      int err = sink.writeErrno;
      sink.Discard();
      ThrowWriteError(err, destinationFolder, fileName);
    }
    // From here on, anything that went wrong is the server's trouble: keep what we have.
    if (IsUnreachable(rc)) unreachable_->Add(src.baseUrl);
    if (rc != CURLE_OK) return haveLocal;  // also a body past the size limit
    if (unmet || status == 304) return haveLocal;
    if (!src.isFile && status != 200) return haveLocal;
    if (contentLength >= 0 && contentLength != sink.written) return haveLocal;
    // A server's clock ahead of ours must not make the copy look newer than what comes next.
    const std::time_t now = std::time(nullptr);
    const std::time_t serverTime = fileTime >= 0 && fileTime <= now ? static_cast<std::time_t>(fileTime) : -1;

    if (sink.SameAsLocal()) {
      if (key && !kept.holdsForLocal) {
        // The same bytes, not yet covered by a signature of ours: they need the server's.
        std::optional<std::string> hash = HashOfFile(local.fd);
        if (!hash) throw DownloadError("받은 파일을 읽을 수 없습니다: " + fileName);
        std::optional<std::string> sigText = FetchSignature(src, fileName, *key, *hash, kept);
        if (!sigText) return haveLocal;
        InstallSignature(destinationFolder, fileName, *sigText);
      }
      // Same bytes under a newer date: a fresh copy takes the server's time for the next check,
      // where this user may write the folder (the old file's own time is never changed).
      if (serverTime > local.st.st_mtim.tv_sec) Refresh(sink, local, target, serverTime);
      return true;
    }
    // A body shorter than the local copy matched all the way: it still differs.
    if (sink.fd < 0 && !(sink.localFd >= 0 ? sink.StartWriting() : sink.OpenTemp()))
      ThrowWriteError(sink.writeErrno, destinationFolder, fileName);
    if (::fdatasync(sink.fd) != 0) ThrowWriteError(errno, destinationFolder, fileName);
    // Only what is about to be installed is checked: nothing else can run.
    std::optional<std::string> sigText;
    if (key) {
      std::optional<std::string> hash = HashOfFile(sink.fd);
      if (!hash) throw DownloadError("받은 파일을 읽을 수 없습니다: " + fileName);
      sigText = FetchSignature(src, fileName, *key, *hash, kept);
      if (!sigText) return haveLocal;
    }
    if (serverTime >= 0) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {serverTime, 0}};
      ::futimens(sink.fd, times);
    }
    ::fchmod(sink.fd, haveLocal ? local.permissions() : 0644);
    // The signature goes first: a copy cut off between the two renames is the old file beside the
    // new signature, which the next fetch replaces in full.
    if (sigText) InstallSignature(destinationFolder, fileName, *sigText);
    if (::rename(sink.tempPath.c_str(), target.c_str()) != 0) ThrowWriteError(errno, destinationFolder, fileName);
    sink.tempPath.clear();
    updated_ = true;
    return true;
  }

  bool WasUpdated() override { return updated_; }

 private:
  CURL* NewHandle(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl) throw DownloadError("다운로드를 시작할 수 없습니다.");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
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
    return curl;
  }

  static curl_off_t FreeBytes(const std::string& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::numeric_limits<curl_off_t>::max();
    const unsigned long long free = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    return static_cast<curl_off_t>(std::min<unsigned long long>(free, std::numeric_limits<curl_off_t>::max()));
  }

  // FILE.minisig from beside the file on the server, checked against the file's hash. Returns its
  // text; nullopt when the server did not answer (server trouble); throws SignatureError when it
  // is missing or refuses the file.
  std::optional<std::string> FetchSignature(const Source& src, const std::string& fileName, const UpdatePublicKey& key,
                                            const std::string& hash, const KeptSignature& kept) {
    const std::string sigName = fileName + std::string(kSignatureSuffix);
    const std::string sigUrl = src.baseUrl + EncodeName(sigName);
    std::string text;
    bool missing = false;
    if (src.isFile && !IsRegularFileAt(LocalPathOfFileUrl(sigUrl))) {
      missing = true;
    } else {
      Sink sink;
      sink.memory = &text;
      sink.memoryLimit = kMaxSignatureBytes;
      CURL* curl = NewHandle(sigUrl);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
      CURLcode rc = curl_easy_perform(curl);
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_cleanup(curl);
      if (IsUnreachable(rc)) unreachable_->Add(src.baseUrl);
      if (rc == CURLE_HTTP_RETURNED_ERROR && (status == 404 || status == 410)) {
        missing = true;
      } else if (rc == CURLE_WRITE_ERROR) {
        missing = true;  // far too large for a signature: it is none
      } else if (rc != CURLE_OK || (!src.isFile && status != 200)) {
        return std::nullopt;
      }
    }
    if (missing)
      throw SignatureError(fileName, fileName + ": 서명 파일(" + sigName + ")을 받지 못하여 설치하지 않았습니다.");
    std::optional<SignatureFile> sig = ParseSignatureFile(text);
    if (!sig) throw SignatureError(fileName, fileName + ": 서명이 올바르지 않아 설치하지 않았습니다.");
    TrustedComment comment;
    const SignatureVerdict verdict = CheckSignature(key, *sig, hash, fileName, kept.signedAt, &comment);
    if (verdict != SignatureVerdict::kGood) throw SignatureError(fileName, RefusalText(verdict, fileName, comment));
    return text;
  }

  // The accepted signature, kept beside the installed file (through a partial file, renamed).
  void InstallSignature(const std::string& folder, const std::string& fileName, const std::string& text) {
    const std::string sigName = fileName + std::string(kSignatureSuffix);
    Sink sink;
    sink.folder = folder;
    sink.fileName = sigName;
    if (!sink.OpenTemp() || !sink.WriteAll(text.data(), text.size()) || ::fchmod(sink.fd, 0644) != 0 ||
        ::fdatasync(sink.fd) != 0) {
      const int err = sink.writeErrno ? sink.writeErrno : errno;
      sink.Discard();
      ThrowWriteError(err, folder, sigName);
    }
    if (::rename(sink.tempPath.c_str(), (folder + "/" + sigName).c_str()) != 0) ThrowWriteError(errno, folder, sigName);
    sink.tempPath.clear();
  }

  // A copy of the unchanged file that carries the server's time; nothing when it cannot be made.
  static void Refresh(Sink& sink, const LocalFile& local, const std::string& target, std::time_t serverTime) {
    if (!sink.StartWriting() || ::fdatasync(sink.fd) != 0) {
      sink.Discard();
      return;
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, {serverTime, 0}};
    ::futimens(sink.fd, times);
    ::fchmod(sink.fd, local.permissions());
    if (::rename(sink.tempPath.c_str(), target.c_str()) == 0) sink.tempPath.clear();
  }

  DownloaderOptions options_;
  std::shared_ptr<UnreachableLocations> unreachable_;
  bool updated_ = false;
};

class CurlDownloaderFactory : public DownloaderFactory {
 public:
  explicit CurlDownloaderFactory(DownloaderOptions options) : options_(std::move(options)) { GlobalInitOnce(); }
  std::unique_ptr<DownloaderComponent> Create() override {
    return std::make_unique<CurlDownloader>(options_, unreachable_);
  }
  void ForgetUnreachableLocations() override { unreachable_->Clear(); }

  void VerifyBeforeStart(const std::string& path) override {
    const std::optional<UpdatePublicKey> key = LoadKey(options_);
    if (!key) return;
    const std::string fileName = path.substr(path.find_last_of('/') + 1);
    const std::string sigName = fileName + std::string(kSignatureSuffix);
    std::optional<std::string> text = ReadSmallFile(path + std::string(kSignatureSuffix), kMaxSignatureBytes);
    if (!text) throw SignatureError(fileName, fileName + ": 서명 파일(" + sigName + ")이 없어 실행하지 않았습니다.");
    LocalFile file;
    OpenLocal(path, file);
    std::optional<SignatureFile> sig = ParseSignatureFile(*text);
    std::optional<std::string> hash = file.present() ? HashOfFile(file.fd) : std::nullopt;
    if (!sig || !hash || CheckSignature(*key, *sig, *hash, fileName, std::nullopt) != SignatureVerdict::kGood)
      throw SignatureError(fileName, fileName + ": 서명이 맞지 않아 실행하지 않았습니다.");
  }

 private:
  DownloaderOptions options_;
  std::shared_ptr<UnreachableLocations> unreachable_ = std::make_shared<UnreachableLocations>();
};

}  // namespace

std::unique_ptr<DownloaderFactory> MakeDownloaderFactory(DownloaderOptions options) {
  return std::make_unique<CurlDownloaderFactory>(std::move(options));
}

}  // namespace tq
