#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tq {

// Raised by a downloader when the installation itself is broken or misconfigured (destination
// folder missing or not writable, disk full, a location with an unsupported scheme). Server
// trouble is never an error: it shows as ready=false (no local copy) or updated=false.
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

class DownloaderFactory {
 public:
  virtual ~DownloaderFactory() = default;
  // Throws DownloadError when no downloader can be made.
  virtual std::unique_ptr<DownloaderComponent> Create() = 0;
};

// A fetched file that failed its signature check (or came without one while an update key is
// provisioned). The file was not installed; the old copy stays. what() names the file.
class SignatureError : public DownloadError {
 public:
  SignatureError(std::string fileName, const std::string& message)
      : DownloadError(message), fileName_(std::move(fileName)) {}
  const std::string& fileName() const { return fileName_; }

 private:
  std::string fileName_;
};

// A changed file had to be written and the destination folder does not let this user write
// (not a member of the group that owns it). The old copy stays as it was. Current files and
// server trouble never raise it: they need no write access.
class FolderNotWritable : public DownloadError {
 public:
  FolderNotWritable(std::string folder, std::string group, const std::string& message)
      : DownloadError(message), folder_(std::move(folder)), group_(std::move(group)) {}
  const std::string& folder() const { return folder_; }
  // The group whose members may write the folder (empty when it has none).
  const std::string& group() const { return group_; }

 private:
  std::string folder_;
  std::string group_;
};

struct DownloaderOptions {
  // How long a transfer may take before the server counts as unreachable. A dead server must
  // not freeze start-up; tests shorten these.
  long connectTimeoutSec = 10;
  long lowSpeedTimeSec = 30;  // below 1 byte/s for this long ends the transfer
  long totalTimeoutSec = 600;
  // The provisioned update key's text, asked for at every fetch (empty: none provisioned).
  // Without this function no file is checked.
  std::function<std::string()> updateKey;
};

// The platform's downloader (on Linux over libcurl: http, https, file:// and plain folder
// locations).
//
// Signed components: when the update key is an Ed25519 public key, written as standard base64
// of its 32 bytes (44 characters, as `tqsign keygen` writes it), every file that is fetched must
// come with FILE.sig beside it on the server: the 64-byte detached signature, raw. A file whose
// signature is missing or wrong is not installed and SignatureError is raised. A file that is
// already current (not fetched) is not checked again. A key that is set but is not such a key
// is a misconfiguration (DownloadError).
std::unique_ptr<DownloaderFactory> MakeDownloaderFactory(DownloaderOptions options = {});

}  // namespace tq
