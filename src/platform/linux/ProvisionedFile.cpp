/*
 * Reads or checks a file that only root or the effective user may control. OpenAndCheck opens the
 * path read-only without blocking and runs fstat on the open descriptor. Check then classifies the
 * file by its type, owner and permission bits, and FoldersSafe checks every parent folder. Only a
 * kTrusted result leaves the descriptor open. ReadProvisionedFile reads from it up to a byte
 * limit, CheckProvisionedProgram just closes it, and OthersCouldChange judges a path by stat
 * alone.
 */
#include "platform/ProvisionedFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tq {
namespace {

std::string UserName(uid_t uid) {
  if (const struct passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For example, "/etc/x" gives "/etc", "/x" gives "/", and "x" gives ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Every folder from the file's own up to "/" may be changed only by its trusted owner; the one
// folder the caller names may be group-writable, and a root-owned sticky folder lets nobody
// replace another's entry.
bool FoldersSafe(const std::string& path, const std::string& writableFolder) {
  std::string folder = Parent(path);
  // The cap ends the walk for a relative path such as "a/b", which goes "a", ".", "." and so on
  // without ever reaching "/", so it returns false.
  for (int depth = 0; depth < 256; ++depth) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A root-owned sticky folder such as one with mode 1777 passes even though everyone may write
    // into it.
    const bool stickyRoot = (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!stickyRoot && (!TrustedOwner(st.st_uid) || (othersWrite && folder != writableFolder))) return false;
    if (folder == "/") return true;
    folder = Parent(folder);
  }
  return false;
}

ProvisionedRead Check(const std::string& path, const std::string& writableFolder, const struct stat& st) {
  ProvisionedRead r;
  r.owner = UserName(st.st_uid);
  if (!S_ISREG(st.st_mode))
    r.trust = FileTrust::kNotRegular;
  else if (!TrustedOwner(st.st_uid))
    r.trust = FileTrust::kOwnedByOther;
  else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    r.trust = FileTrust::kWritableByOthers;
  else if (!FoldersSafe(path, writableFolder))
    r.trust = FileTrust::kFolderNotSafe;
  else
    r.trust = FileTrust::kTrusted;
  return r;
}

ProvisionedRead OpenAndCheck(const std::string& path, const std::string& writableFolder, int* fdOut) {
  ProvisionedRead r;
  // O_NONBLOCK: a FIFO planted at the path must not hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // ENOENT and ENOTDIR mean nothing is there; any other failure is unreadable unless stat shows
    // a non-regular file.
    r.trust = (errno == ENOENT || errno == ENOTDIR) ? FileTrust::kMissing : FileTrust::kUnreadable;
    struct stat st {};
    if (r.trust == FileTrust::kUnreadable && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      r.trust = FileTrust::kNotRegular;
    return r;
  }
  struct stat st {};
  // The checks use the descriptor, so they apply to the very file that was opened, whatever the
  // path names afterwards.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    r.trust = FileTrust::kUnreadable;
    return r;
  }
  r = Check(path, writableFolder, st);
  if (r.trust != FileTrust::kTrusted) {
    ::close(fd);
    return r;
  }
  *fdOut = fd;
  return r;
}

}  // namespace

ProvisionedRead ReadProvisionedFile(const std::string& path, const std::string& writableFolder, std::size_t maxBytes) {
  int fd = -1;
  ProvisionedRead r = OpenAndCheck(path, writableFolder, &fd);
  // fd stays -1 unless OpenAndCheck found the file trusted.
  if (fd < 0) return r;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.trust = FileTrust::kUnreadable;
      break;
    }
    if (n == 0) break;
    // With maxBytes 100, reading 60 and then 50 gives 110, which is over the limit, so the result
    // is kTooLarge; exactly 100 bytes is accepted.
    if (r.bytes.size() + static_cast<size_t>(n) > maxBytes) {
      r.trust = FileTrust::kTooLarge;
      break;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // No partial content leaves with a failed result.
  if (r.trust != FileTrust::kTrusted) r.bytes.clear();
  return r;
}

ProvisionedRead CheckProvisionedProgram(const std::string& path, const std::string& writableFolder) {
  int fd = -1;
  ProvisionedRead r = OpenAndCheck(path, writableFolder, &fd);
  if (fd >= 0) ::close(fd);
  return r;
}

bool RunningAsAdministrator() { return ::geteuid() == 0; }

bool OthersCouldChange(const std::string& path) {
  struct stat st {};
  // A stat failure other than ENOENT counts as changeable.
  if (::stat(path.c_str(), &st) != 0) return errno != ENOENT;  // nothing there runs nothing
  if (!TrustedOwner(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  // With an empty writableFolder, no folder gets the group-writable exception.
  return !FoldersSafe(path, std::string());
}

}  // namespace tq
