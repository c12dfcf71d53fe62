#pragma once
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

}  // namespace tq
