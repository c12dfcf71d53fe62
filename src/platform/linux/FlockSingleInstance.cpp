// The Linux side of the single-instance lock (flock, /proc/self/fd).
#include "platform/linux/FlockSingleInstance.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Log.h"

namespace tq {
namespace {

// A folder only this user can change: ours, a real folder (not a link), closed to everybody else.
bool OwnPrivateFolder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const struct passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return {};
}

// The user's runtime folder, else a folder of the user's own under ~/.cache. Somebody else's
// folder (or a link) is never used: then there is no lock, and the program says so in its log.
std::string RuntimeFolder() {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt && OwnPrivateFolder(rt)) return rt;
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  const std::string cache = home + "/.cache";
  ::mkdir(cache.c_str(), 0700);
  const std::string folder = cache + "/tqsuite";
  ::mkdir(folder.c_str(), 0700);
  return OwnPrivateFolder(folder) ? folder : std::string();
}

std::string EncodeName(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out.empty() ? std::string("none") : out;
}

bool TryLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// A descriptor we were started with that refers to the lock file. With flock the lock belongs
// to the open file, which our starter shares with us: locking it again succeeds exactly when
// the lock is ours already (or free), and fails when another copy holds it.
int FindInheritedDescriptor(const std::string& path) {
  struct stat lockStat {};
  if (::stat(path.c_str(), &lockStat) != 0) return -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  const int listing = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == listing) continue;
    // Our own lock descriptors are close-on-exec; one that came through an exec is not.
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC)) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == lockStat.st_dev &&
        st.st_ino == lockStat.st_ino) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::string FlockSingleInstance::LockPath(std::string_view displayName) {
  std::string folder = RuntimeFolder();
  if (folder.empty()) return {};
  return folder + "/tqmain-" + EncodeName(displayName) + ".lock";
}

std::unique_ptr<SingleInstance> SingleInstance::Acquire(std::string_view displayName) {
  const std::string path = FlockSingleInstance::LockPath(displayName);
  if (path.empty()) {
    Log(LogLevel::Warning, "no private folder for the single-instance lock: a second copy is not refused");
    return std::make_unique<FlockSingleInstance>(-1, false);
  }

  int inherited = FindInheritedDescriptor(path);
  if (inherited >= 0) {
    if (!TryLock(inherited)) return nullptr;
    ::fcntl(inherited, F_SETFD, FD_CLOEXEC);
    return std::make_unique<FlockSingleInstance>(inherited, true);
  }

  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Log(LogLevel::Warning, "cannot make the single-instance lock " + path + ": a second copy is not refused");
    return std::make_unique<FlockSingleInstance>(-1, false);
  }
  if (!TryLock(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FlockSingleInstance>(fd, false);
}

void FlockSingleInstance::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FlockSingleInstance::HandOverOnNextStart(bool inherit) {
  if (fd_ < 0) return;
  int flags = ::fcntl(fd_, F_GETFD);
  if (flags < 0) return;
  ::fcntl(fd_, F_SETFD, inherit ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC));
}

}  // namespace tq
