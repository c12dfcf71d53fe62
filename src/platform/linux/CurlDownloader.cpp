// The downloader over libcurl, with Ed25519 signatures through libsodium.
#include <curl/curl.h>
#include <fcntl.h>
#include <grp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/Downloader.h"
#include "platform/UpdateSignature.h"

namespace tq {
namespace {

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (sodium_init() < 0) throw DownloadError("서명 확인 기능을 시작할 수 없습니다.");
  });
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Percent-encoding of everything but RFC 3986's unreserved characters (and '/' for paths).
std::string PercentEncode(const std::string& text, bool keepSlash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool IsRegularFile(const std::string& path, struct stat* st = nullptr) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  if (st) *st = s;
  return true;
}

// Where a location points: the base URL every file name is appended to.
struct Source {
  std::string baseUrl;  // ends in "/"
  bool isFile = false;  // file:// or a plain folder: the server is the local file system
};

Source ParseLocation(const std::string& location) {
  Source src;
  auto sep = location.find("://");
  if (sep == std::string::npos) {
    // A plain folder path (a share mounted on the workstation).
    std::string folder = std::filesystem::absolute(std::filesystem::path(location)).lexically_normal().string();
    src.baseUrl = "file://" + PercentEncode(folder, true);
    src.isFile = true;
  } else {
    std::string scheme = Lower(location.substr(0, sep));
    if (scheme != "http" && scheme != "https" && scheme != "file")
      throw DownloadError("지원하지 않는 다운로드 위치입니다: " + location);
    src.baseUrl = location;
    src.isFile = scheme == "file";
  }
  if (src.baseUrl.empty() || src.baseUrl.back() != '/') src.baseUrl += '/';
  return src;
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

// One transfer's sink: the body goes either to memory (signatures) or to a temporary file in
// the destination folder. While the body matches the local copy byte for byte, nothing is
// written: a file that comes back unchanged needs neither a temporary file nor the right to
// write the folder. At the first byte that differs, the temporary file is made and takes the
// matching part from the local copy.
struct Sink {
  std::string folder;
  std::string fileName;
  std::string* memory = nullptr;
  size_t memoryLimit = 0;
  int fd = -1;
  std::string tempPath;
  curl_off_t written = 0;  // body bytes received
  int writeErrno = 0;
  int localFd = -1;       // the local copy, compared against while it matches
  bool diverged = false;  // the body is known to differ from the local copy

  ~Sink() {
    Discard();
    if (localFd >= 0) ::close(localFd);
  }
  void Discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    tempPath.clear();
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
  // Makes the temporary file and gives it the part of the body that matched the local copy.
  bool StartWriting() {
    diverged = true;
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
    std::string templ = folder + "/." + fileName + ".part-XXXXXX";
    fd = ::mkstemp(templ.data());
    if (fd < 0) {
      writeErrno = errno;
      return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    tempPath = templ;
    return true;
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
  if (sink->fd < 0) {
    if (sink->localFd >= 0 && !sink->diverged && sink->Matches(data, len)) {
      sink->written += static_cast<curl_off_t>(len);
      return len;
    }
    if (sink->localFd >= 0 ? !sink->StartWriting() : !sink->OpenTemp()) return 0;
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

std::optional<std::string> ReadWholeFile(int fd) {
  std::string data;
  char buf[65536];
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

class CurlDownloader : public DownloaderComponent {
 public:
  explicit CurlDownloader(const DownloaderOptions& options) : options_(options) {}

  bool DownloadFile(const std::string& location, const std::string& destinationFolder,
                    const std::string& fileName) override {
    updated_ = false;
    const std::string target = destinationFolder + "/" + fileName;
    // No location: nothing to fetch, the local copy (if any) is what there is.
    if (location.empty()) return IsRegularFile(target);

    Source src = ParseLocation(location);
    struct stat folderStat {};
    if (::stat(destinationFolder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
      throw DownloadError("받을 폴더가 없습니다: " + destinationFolder);

    struct stat local {};
    const bool haveLocal = IsRegularFile(target, &local);
    const std::string url = src.baseUrl + PercentEncode(fileName, false);

    // A directory answers file:// with an empty body: it is not the file.
    if (src.isFile) {
      std::string path = LocalPathOfFileUrl(url);
      struct stat s {};
      if (path.empty() || ::stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return haveLocal;
    }

    Sink sink;
    sink.folder = destinationFolder;
    sink.fileName = fileName;
    if (haveLocal) sink.localFd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    CURL* curl = NewHandle(url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    if (haveLocal) {
      curl_easy_setopt(curl, CURLOPT_TIMECONDITION, static_cast<long>(CURL_TIMECOND_IFMODSINCE));
      curl_easy_setopt(curl, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(local.st_mtim.tv_sec));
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
    if (rc == CURLE_URL_MALFORMAT) throw DownloadError("다운로드 위치가 올바르지 않습니다: " + location);
    // From here on, anything that went wrong is the server's trouble: keep what we have.
    if (rc != CURLE_OK) return haveLocal;
    if (unmet || status == 304) return haveLocal;
    if (!src.isFile && status != 200) return haveLocal;
    if (contentLength >= 0 && contentLength != sink.written) return haveLocal;
    if (sink.SameAsLocal()) {
      // Same bytes under a newer date: keep the file, take the server's time for the next check
      // where this user may set it (the owner may; anyone else keeps the old time, harmlessly).
      if (fileTime >= 0) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(fileTime), 0}};
        ::futimens(sink.localFd, times);
      }
      return true;
    }
    // A body shorter than the local copy matched all the way: it still differs.
    if (sink.fd < 0 && !(sink.localFd >= 0 ? sink.StartWriting() : sink.OpenTemp()))
      ThrowWriteError(sink.writeErrno, destinationFolder, fileName);
    if (::fdatasync(sink.fd) != 0) ThrowWriteError(errno, destinationFolder, fileName);
    // Only what is about to be installed is checked: nothing else can run.
    CheckSignature(src, fileName, sink.fd);
    if (fileTime >= 0) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(fileTime), 0}};
      ::futimens(sink.fd, times);
    }
    ::fchmod(sink.fd, haveLocal ? (local.st_mode & 07777) : 0644);
    ::close(sink.fd);
    sink.fd = -1;
    if (::rename(sink.tempPath.c_str(), target.c_str()) != 0) {
      int err = errno;
      sink.Discard();
      ThrowWriteError(err, destinationFolder, fileName);
    }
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
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_.lowSpeedTimeSec);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options_.totalTimeoutSec);
    return curl;
  }

  // With an update key provisioned, the fetched bytes (in the temporary file) must carry a
  // valid detached signature, fetched from FILE.sig beside the file.
  void CheckSignature(const Source& src, const std::string& fileName, int fd) {
    std::string keyText = options_.updateKey ? Trim(options_.updateKey()) : std::string();
    if (keyText.empty()) return;
    std::string key = DecodeBase64(keyText);
    if (key.size() != crypto_sign_PUBLICKEYBYTES)
      throw DownloadError("업데이트 키(REG_UPDATEKEY)가 올바르지 않습니다.");

    std::string signature;
    Sink sink;
    sink.memory = &signature;
    sink.memoryLimit = 4096;
    std::string sigUrl = src.baseUrl + PercentEncode(fileName + ".sig", false);
    bool fetched = false;
    if (!src.isFile || IsRegularFile(LocalPathOfFileUrl(sigUrl))) {
      CURL* curl = NewHandle(sigUrl);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
      CURLcode rc = curl_easy_perform(curl);
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_cleanup(curl);
      fetched = rc == CURLE_OK && (src.isFile || status == 200);
    }
    if (!fetched)
      throw SignatureError(fileName, fileName + ": 서명 파일(" + fileName + ".sig)을 받지 못하여 설치하지 않았습니다.");

    std::optional<std::string> data = ReadWholeFile(fd);
    if (!data) throw DownloadError("받은 파일을 읽을 수 없습니다: " + fileName);
    if (!VerifyDetached(key, signature, *data))
      throw SignatureError(fileName, fileName + ": 서명이 올바르지 않아 설치하지 않았습니다.");
  }

  DownloaderOptions options_;
  bool updated_ = false;
};

class CurlDownloaderFactory : public DownloaderFactory {
 public:
  explicit CurlDownloaderFactory(DownloaderOptions options) : options_(std::move(options)) { GlobalInitOnce(); }
  std::unique_ptr<DownloaderComponent> Create() override { return std::make_unique<CurlDownloader>(options_); }

 private:
  DownloaderOptions options_;
};

}  // namespace

std::unique_ptr<DownloaderFactory> MakeDownloaderFactory(DownloaderOptions options) {
  return std::make_unique<CurlDownloaderFactory>(std::move(options));
}

std::string DecodeBase64(const std::string& text) {
  GlobalInitOnce();
  std::string bin(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  bin.resize(len);
  return bin;
}

std::string EncodeBase64(const std::string& bytes) {
  GlobalInitOnce();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

UpdateKeyPair MakeUpdateKeyPair() {
  GlobalInitOnce();
  UpdateKeyPair kp;
  kp.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
  kp.secretKey.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(kp.publicKey.data()),
                      reinterpret_cast<unsigned char*>(kp.secretKey.data()));
  return kp;
}

std::string SignDetached(const std::string& secretKey, const std::string& data) {
  GlobalInitOnce();
  if (secretKey.size() != crypto_sign_SECRETKEYBYTES) return {};
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       reinterpret_cast<const unsigned char*>(secretKey.data()));
  return sig;
}

bool VerifyDetached(const std::string& publicKey, const std::string& signature, const std::string& data) {
  GlobalInitOnce();
  return publicKey.size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES &&
         crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

}  // namespace tq
