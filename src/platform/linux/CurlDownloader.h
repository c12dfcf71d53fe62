#pragma once
#include <memory>
#include <string>

#include "platform/Downloader.h"

namespace tq {

// How long a transfer may take before the server counts as unreachable. A dead server must not
// freeze start-up; tests shorten these.
struct DownloaderOptions {
  long connectTimeoutSec = 10;
  long lowSpeedTimeSec = 30;  // below 1 byte/s for this long ends the transfer
  long totalTimeoutSec = 600;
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

// The downloader over libcurl (http, https, file:// and plain folder locations).
//
// Signed components: when REG_UPDATEKEY holds an Ed25519 public key, written as standard base64
// of its 32 bytes (44 characters, as `tqsign keygen` writes it), every file that is fetched must
// come with FILE.sig beside it on the server: the 64-byte detached signature, raw. A file whose
// signature is missing or wrong is not installed and SignatureError is raised. A file that is
// already current (not fetched) is not checked again. A key that is set but is not such a key
// is a misconfiguration (DownloadError).
std::unique_ptr<DownloaderFactory> MakeCurlDownloaderFactory(DownloaderOptions options = {});

// Standard base64 <-> bytes (the update key's form). DecodeBase64 is empty on malformed input.
std::string DecodeBase64(const std::string& text);
std::string EncodeBase64(const std::string& bytes);

// For the signing tool: a new Ed25519 key pair (public 32 bytes, secret 64 bytes), a detached
// signature (64 bytes) and its check.
struct UpdateKeyPair {
  std::string publicKey;
  std::string secretKey;
};
UpdateKeyPair MakeUpdateKeyPair();
std::string SignDetached(const std::string& secretKey, const std::string& data);
bool VerifyDetached(const std::string& publicKey, const std::string& signature, const std::string& data);

}  // namespace tq
