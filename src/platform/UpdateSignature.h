#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

// Update keys and signatures of downloaded files, in the minisign format, so that the standard
// `minisign` program and `tqsign` can make and check them alike:
//   - a public key is "Ed" + an 8-byte key id + the 32-byte Ed25519 key, written in base64 on the
//     line after an untrusted comment line ("untrusted comment: ...");
//   - a signature file (FILE.minisig) holds an untrusted comment line, the base64 of "ED" + key id +
//     the 64-byte Ed25519 signature of the file's BLAKE2b-512 hash, a "trusted comment: " line, and
//     the base64 of the 64-byte signature of (file signature + trusted comment);
//   - the trusted comment says which file was signed and when: "timestamp:<unix seconds>" and
//     "file:<name>" separated by a tab, optionally followed by "hashed" (what `minisign -S` writes
//     by default).
// The first format of these files (a bare 32-byte key, a raw signature in FILE.sig) is not read:
// it is recognised only to say so.

// Standard base64 <-> bytes. DecodeBase64 is empty on malformed input.
std::string DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view bytes);

inline constexpr size_t kKeyIdBytes = 8;
inline constexpr std::string_view kSignatureSuffix = ".minisig";

enum class KeyTextError {
  kNone,
  kMalformed,    // not a key of this format
  kFirstFormat,  // a key of the first format (bare base64 of the 32-byte key)
  kEncrypted,    // a secret key protected by a password (tqsign reads unencrypted keys only)
};

struct UpdatePublicKey {
  std::string keyId;  // 8 bytes
  std::string key;    // 32 bytes
};

struct UpdateSecretKey {
  std::string keyId;   // 8 bytes
  std::string secret;  // 64 bytes (seed and public key, as libsodium keeps them)
};

struct UpdateKeyPair {
  UpdatePublicKey publicKey;
  UpdateSecretKey secretKey;
};

// The public key from REG_UPDATEKEY or a public key file: the base64 line alone, or the file as
// written (its untrusted comment line, then the base64 line), with blanks and line ends around.
std::optional<UpdatePublicKey> ParseUpdateKey(std::string_view text, KeyTextError* why = nullptr);
// The text of a public key file; its last line is the text to store as REG_UPDATEKEY.
std::string FormatPublicKeyFile(const UpdatePublicKey& key);

// A secret key file without a password (as `tqsign keygen` and `minisign -G -W` write it).
std::optional<UpdateSecretKey> ParseSecretKeyFile(std::string_view text, KeyTextError* why = nullptr);
std::string FormatSecretKeyFile(const UpdateSecretKey& key);

UpdateKeyPair MakeUpdateKeyPair();

// The trusted comment's fields. Fields are separated by tabs; "timestamp" (decimal seconds, no
// sign) and "file" must each appear once, "hashed" at most once, and nothing else may.
struct TrustedComment {
  int64_t timestamp = 0;
  std::string fileName;
  bool hashed = false;
};
std::optional<TrustedComment> ParseTrustedComment(std::string_view text);
std::string FormatTrustedComment(const TrustedComment& comment);

// A signature file's parts, decoded. algorithm is "ED" (over the file's hash) or "Ed" (the legacy
// form over the whole file, which is recognised but never accepted: it cannot be checked without
// holding the whole file in memory).
struct SignatureFile {
  std::string untrustedComment;  // without "untrusted comment: "
  std::string algorithm;         // 2 bytes
  std::string keyId;             // 8 bytes
  std::string signature;         // 64 bytes
  std::string trustedComment;    // without "trusted comment: "
  std::string commentSignature;  // 64 bytes
};
std::optional<SignatureFile> ParseSignatureFile(std::string_view text);
std::string FormatSignatureFile(const SignatureFile& signature);

// The file's hash that signatures cover (BLAKE2b-512), computed piece by piece so that a file of
// any size is checked in constant memory.
class FileHash {
 public:
  FileHash();
  ~FileHash();
  FileHash(const FileHash&) = delete;
  FileHash& operator=(const FileHash&) = delete;
  void Update(const void* data, size_t size);
  std::string Final();  // 64 bytes; the object is spent afterwards

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Signs a file's hash with a trusted comment (the untrusted one is informational only).
SignatureFile SignFileHash(const UpdateSecretKey& key, std::string_view fileHash, std::string_view trustedComment,
                           std::string_view untrustedComment);

// What a signature says about a file, checked in this order.
enum class SignatureVerdict {
  kGood,
  kLegacyAlgorithm,  // "Ed": the signature covers the whole file, not its hash
  kOtherKey,         // made with another key (its key id differs)
  kBadComment,       // the trusted comment's own signature does not hold: it was altered
  kNoNameOrTime,     // the trusted comment does not say which file and when
  kOtherFile,        // the trusted comment names another file
  kOlder,            // signed before the signature of the installed copy
  kBadSignature,     // the file's hash does not match the signature
};

// Checks everything but the file's hash when fileHash is empty (the comment and its signature, the
// name, the time). fileName is compared as the suite compares program file names: ASCII letters
// without regard to case. notBefore, when given, is the installed copy's signing time. On kGood
// (and from kNoNameOrTime on) *comment holds the trusted comment's fields when given.
SignatureVerdict CheckSignature(const UpdatePublicKey& key, const SignatureFile& signature, std::string_view fileHash,
                                std::string_view fileName, std::optional<int64_t> notBefore,
                                TrustedComment* comment = nullptr);

// Whether two file names are the same name for the suite (ASCII letters without case).
bool SameFileName(std::string_view a, std::string_view b);

}  // namespace tq
