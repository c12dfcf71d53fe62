#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tq {

// Raised by a downloader when the installation itself is broken or misconfigured (destination
// folder missing or not writable, disk full, an update key that cannot be used). Server trouble
// is never an error: it shows as ready=false (no local copy) or updated=false. A location that
// cannot be used even after NormaliseLocation counts as server trouble.
class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The downloader component: one instance per fetch, two operations in this order.
class DownloaderComponent {
 public:
  virtual ~DownloaderComponent() = default;
  // Brings `fileName` from `location` into `destinationFolder`. True when the file is in place
  // there and may be started.
  virtual bool DownloadFile(const std::string& location, const std::string& destinationFolder,
                            const std::string& fileName) = 0;
  // True when the last DownloadFile replaced the local file.
  virtual bool WasUpdated() = 0;
};

// Held while an update pass runs (DownloaderFactory::BeginPass).
class DownloadPass {
 public:
  virtual ~DownloadPass() = default;
};

class DownloaderFactory {
 public:
  virtual ~DownloaderFactory() = default;
  // Throws DownloadError when no downloader can be made.
  virtual std::unique_ptr<DownloaderComponent> Create() = 0;
  // A location that timed out or refused is not asked again by the downloaders this factory makes
  // (they answer at once as for server trouble) until this is called: the start-up pass costs at
  // most one timeout, and the login (and every launcher entry) calls it so that it tries afresh.
  virtual void ForgetUnreachableLocations() = 0;
  // With an update key provisioned, checks the file at `path` against the signature kept beside
  // it (path + ".minisig") just before it is started: throws SignatureError when the signature is
  // missing or does not hold, UpdateKeyError when the key cannot be read or used. Without a key it
  // does nothing.
  virtual void VerifyBeforeStart(const std::string& path) = 0;
  // While the returned pass is held, the downloaders this factory makes read the update key once,
  // at the first fetch, and check the pass's other files against that same key: an update pass
  // asks for all of its files at one moment. Outside a pass every fetch reads the key afresh.
  virtual std::unique_ptr<DownloadPass> BeginPass() { return std::make_unique<DownloadPass>(); }
};

// A file that failed its signature check (or came without one while an update key is
// provisioned): a fetched one was not installed and the old copy stays; an installed one is not
// started. what() names the file and the reason.
class SignatureError : public DownloadError {
 public:
  SignatureError(std::string fileName, const std::string& message)
      : DownloadError(message), fileName_(std::move(fileName)) {}
  const std::string& fileName() const { return fileName_; }

 private:
  std::string fileName_;
};

// A changed file had to be written and the destination folder does not let this user write
// (on Linux not a member of the group that owns it; on Windows its access list refuses the
// write). The old copy stays as it was. Current files and server trouble never raise it: they
// need no write access.
class FolderNotWritable : public DownloadError {
 public:
  FolderNotWritable(std::string folder, std::string group, const std::string& message)
      : DownloadError(message), folder_(std::move(folder)), group_(std::move(group)) {}
  const std::string& folder() const { return folder_; }
  // The group whose members may write the folder (empty when it has none, and on Windows).
  const std::string& group() const { return group_; }

 private:
  std::string folder_;
  std::string group_;
};

// The update key (REG_UPDATEKEY) cannot be read or is not a key: nothing is installed or started
// while it is so. what() says which, in the user's words.
class UpdateKeyError : public DownloadError {
 public:
  using DownloadError::DownloadError;
};

struct DownloaderOptions {
  // How long a transfer may take before the server counts as unreachable. A dead server must
  // not freeze start-up; tests shorten these.
  long connectTimeoutSec = 10;
  long lowSpeedTimeSec = 30;        // slower than lowSpeedBytesPerSec for this long ends the transfer
  long lowSpeedBytesPerSec = 1024;  // a server that drips its answer counts as unreachable
  long totalTimeoutSec = 600;
  // The largest file a fetch takes (no more than the destination's free space either): beyond it
  // the transfer stops and the old copy stays.
  long long maxFileBytes = 512LL * 1024 * 1024;
  // The provisioned update key's text, asked for at every fetch (once in a pass, see
  // DownloaderFactory::BeginPass): empty when none is provisioned,
  // nullopt when it cannot be read (then nothing is installed or started). Without this function
  // no file is checked.
  std::function<std::optional<std::string>()> updateKey;
};

// The platform's downloader: http, https (redirects followed, up to five), file:// and plain
// folder locations; on Linux over libcurl, on Windows over WinHTTP (with the proxy of the user's
// Internet settings) and the file API for folders, file:// addresses and UNC shares. The same
// rules hold on both (platform/common/DownloadEngine.cpp).
//
// Signed files: when an update key is provisioned (a minisign public key, UpdateSignature.h),
// every file the downloader installs must come with FILE.minisig beside it on the server, made
// with that key, whose trusted comment names the file and is not older than the signature of the
// installed copy. The accepted signature is kept beside the installed file (FILE.minisig), for
// VerifyBeforeStart and the next fetch. A file whose signature is missing or fails is not
// installed and SignatureError is raised; an installed copy whose kept signature does not hold is
// fetched again in full. A key that cannot be read or used raises UpdateKeyError before anything
// is fetched.
std::unique_ptr<DownloaderFactory> MakeDownloaderFactory(DownloaderOptions options = {});

// The base address a location's files are fetched from, ending in "/": a plain folder becomes a
// file:// address (on Windows a share \\server\share\dir becomes file://server/share/dir/, and
// only there may a file:// address name a host); blanks, non-ASCII bytes and other characters
// that may not stand in an address are percent-encoded in the path (an existing %XX is kept); a
// non-ASCII host name takes its ASCII (IDN) form where the platform can make it. Empty when the
// location cannot be used (a scheme other than http, https and file, a host that is no host name).
std::optional<std::string> NormaliseLocation(std::string_view location);

}  // namespace tq
