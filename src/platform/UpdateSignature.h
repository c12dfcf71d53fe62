#pragma once
#include <string>

namespace tq {

// Standard base64 <-> bytes (the update key's form). DecodeBase64 is empty on malformed input.
std::string DecodeBase64(const std::string& text);
std::string EncodeBase64(const std::string& bytes);

// For the signing tool and the downloader: a new Ed25519 key pair (public 32 bytes, secret 64
// bytes), a detached signature (64 bytes) and its check.
struct UpdateKeyPair {
  std::string publicKey;
  std::string secretKey;
};
UpdateKeyPair MakeUpdateKeyPair();
std::string SignDetached(const std::string& secretKey, const std::string& data);
bool VerifyDetached(const std::string& publicKey, const std::string& signature, const std::string& data);

}  // namespace tq
