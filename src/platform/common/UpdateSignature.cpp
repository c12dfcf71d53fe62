// Update keys and signatures in the minisign format, over libsodium.
#include "platform/UpdateSignature.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tq {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kHashedAlgorithm = "ED";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kNoKdf = std::string_view("\0\0", 2);
constexpr std::string_view kScryptKdf = "Sc";
constexpr std::string_view kChecksumAlgorithm = "B2";
constexpr size_t kSaltBytes = 32;  // the password's salt; unused (zero) without a password
constexpr size_t kPublicKeyBlob = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureBlob = 2 + kKeyIdBytes + crypto_sign_BYTES;
constexpr size_t kChecksumBytes = 32;
constexpr size_t kSecretKeyBlob =
    2 + 2 + 2 + kSaltBytes + 8 + 8 + kKeyIdBytes + crypto_sign_SECRETKEYBYTES + kChecksumBytes;

// Runs sodium_init once, even when several threads call at the same time, and throws if libsodium
// cannot start; the functions below that reach libsodium call it first.
void SodiumOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  });
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string_view TrimBlanks(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The lines of a text, each without its line end ("\n" or "\r\n").
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The secret key's checksum: BLAKE2b-256 over the algorithm, the key id and the secret key.
std::string SecretChecksum(std::string_view keyId, std::string_view secret) {
  // Without a key, over the same three parts in the same order as the secret key file lays them
  // out; FormatSecretKeyFile writes this value and ParseSecretKeyFile compares with it.
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, kChecksumBytes);
  crypto_generichash_update(&st, Bytes(kKeyAlgorithm), kKeyAlgorithm.size());
  crypto_generichash_update(&st, Bytes(keyId), keyId.size());
  crypto_generichash_update(&st, Bytes(secret), secret.size());
  std::string out(kChecksumBytes, '\0');
  crypto_generichash_final(&st, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

std::string KeyIdHex(std::string_view keyId) {
  // Written as minisign writes it: the id read as a little-endian number, in upper-case hex.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte to the first, so the bytes 01 02 give "0201".
  for (size_t i = keyId.size(); i-- > 0;) {
    unsigned char c = static_cast<unsigned char>(keyId[i]);
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Standard alphabet with padding and no ignored characters, so a blank inside the text fails it.
// Any failure gives an empty string. The decoded bytes are never more than the text, so a buffer
// of the text's size is enough.
std::string DecodeBase64(std::string_view text) {
  SodiumOnce();
  std::string bin(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  bin.resize(len);
  return bin;
}

std::string EncodeBase64(std::string_view bytes) {
  SodiumOnce();
  // The encoded length counts the closing NUL that sodium_bin2base64 writes, and strlen trims it
  // off again.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), Bytes(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// `why` starts as kMalformed so that every early return reports that, unless a later step names
// another reason. Either one bare line or an "untrusted comment:" line followed by the key line is
// taken; three or more lines are refused.
std::optional<UpdatePublicKey> ParseUpdateKey(std::string_view text, KeyTextError* why) {
  if (why) *why = KeyTextError::kMalformed;
  std::vector<std::string_view> lines = Lines(TrimBlanks(text));
  std::string_view line;
  if (lines.size() == 1) {
    line = lines[0];
  } else if (lines.size() == 2 && StartsWith(lines[0], "untrusted comment:")) {
    line = TrimBlanks(lines[1]);
  } else {
    return std::nullopt;
  }
  std::string blob = DecodeBase64(line);
  // Only a single line that decodes to a bare public key with no algorithm or id is reported as
  // kFirstFormat; the same bytes under a comment line are just malformed.
  if (blob.size() == crypto_sign_PUBLICKEYBYTES && lines.size() == 1) {
    if (why) *why = KeyTextError::kFirstFormat;
    return std::nullopt;
  }
  if (blob.size() != kPublicKeyBlob || std::string_view(blob).substr(0, 2) != kKeyAlgorithm) return std::nullopt;
  if (why) *why = KeyTextError::kNone;
  return UpdatePublicKey{blob.substr(2, kKeyIdBytes), blob.substr(2 + kKeyIdBytes)};
}

std::string FormatPublicKeyFile(const UpdatePublicKey& key) {
  return std::string(kUntrustedPrefix) + "tqsign public key " + KeyIdHex(key.keyId) + "\n" +
         EncodeBase64(std::string(kKeyAlgorithm) + key.keyId + key.key) + "\n";
}

// The key file must be exactly the comment line and one base64 line holding the no-password layout
// that FormatSecretKeyFile writes.
std::optional<UpdateSecretKey> ParseSecretKeyFile(std::string_view text, KeyTextError* why) {
  SodiumOnce();
  if (why) *why = KeyTextError::kMalformed;
  std::vector<std::string_view> lines = Lines(TrimBlanks(text));
  if (lines.size() == 1 && DecodeBase64(lines[0]).size() == crypto_sign_SECRETKEYBYTES) {
    if (why) *why = KeyTextError::kFirstFormat;
    return std::nullopt;
  }
  if (lines.size() != 2 || !StartsWith(lines[0], "untrusted comment:")) return std::nullopt;
  const std::string blob = DecodeBase64(TrimBlanks(lines[1]));
  const std::string_view b(blob);
  if (b.size() != kSecretKeyBlob || b.substr(0, 2) != kKeyAlgorithm || b.substr(4, 2) != kChecksumAlgorithm)
    return std::nullopt;
  // A key sealed with a password (scrypt) is reported as kEncrypted; any other KDF tag is
  // malformed.
  if (b.substr(2, 2) == kScryptKdf) {
    if (why) *why = KeyTextError::kEncrypted;
    return std::nullopt;
  }
  if (b.substr(2, 2) != kNoKdf) return std::nullopt;
  // The key id starts after the three tags, the salt and the two 8-byte work factors: 6 + 32 + 16
  // = 54.
  const size_t at = 6 + kSaltBytes + 8 + 8;
  UpdateSecretKey key{std::string(b.substr(at, kKeyIdBytes)),
                      std::string(b.substr(at + kKeyIdBytes, crypto_sign_SECRETKEYBYTES))};
  // The checksum guards a key decrypted with a wrong password; minisign leaves it zero on a key
  // without one. Either way the secret key must be whole: its seed gives the public half it holds.
  const std::string_view checksum = b.substr(at + kKeyIdBytes + crypto_sign_SECRETKEYBYTES);
  if (checksum != SecretChecksum(key.keyId, key.secret) && checksum != std::string(kChecksumBytes, '\0'))
    return std::nullopt;
  // libsodium's secret key is the seed followed by the public key. Rebuilding the pair from the
  // seed must reproduce all of the stored bytes, so a secret key whose second half does not belong
  // to its seed is refused. The rebuilt copy is wiped afterwards.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, Bytes(key.secret));
  const bool whole = std::memcmp(sk, key.secret.data(), sizeof sk) == 0;
  sodium_memzero(sk, sizeof sk);
  if (!whole) return std::nullopt;
  if (why) *why = KeyTextError::kNone;
  return key;
}

// Writes zero salt and work factors but a real checksum, so ParseSecretKeyFile accepts the result
// on either branch of its checksum test.
std::string FormatSecretKeyFile(const UpdateSecretKey& key) {
  std::string blob;
  blob += kKeyAlgorithm;
  blob += kNoKdf;
  blob += kChecksumAlgorithm;
  blob.append(kSaltBytes + 8 + 8, '\0');  // no password: no salt, no work factors
  blob += key.keyId;
  blob += key.secret;
  blob += SecretChecksum(key.keyId, key.secret);
  return std::string(kUntrustedPrefix) + "tqsign secret key (no password)\n" + EncodeBase64(blob) + "\n";
}

// The key id is random and is given to both halves; CheckSignature pairs a signature with a public
// key by this id alone before any cryptographic check.
UpdateKeyPair MakeUpdateKeyPair() {
  SodiumOnce();
  UpdateKeyPair kp;
  kp.publicKey.key.resize(crypto_sign_PUBLICKEYBYTES);
  kp.secretKey.secret.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(kp.publicKey.key.data()),
                      reinterpret_cast<unsigned char*>(kp.secretKey.secret.data()));
  kp.publicKey.keyId.resize(kKeyIdBytes);
  randombytes_buf(kp.publicKey.keyId.data(), kKeyIdBytes);
  kp.secretKey.keyId = kp.publicKey.keyId;
  return kp;
}

// Fields are separated by tabs. Each known field may appear at most once, an unknown or empty
// field refuses the whole text, and timestamp and file are required while hashed is optional. For
// example "timestamp:42\tfile:a.exe" parses, but "file:a.exe" alone does not.
std::optional<TrustedComment> ParseTrustedComment(std::string_view text) {
  TrustedComment c;
  bool haveTime = false, haveFile = false;
  for (;;) {
    const size_t tab = text.find('\t');
    const std::string_view field = text.substr(0, tab);
    if (StartsWith(field, "timestamp:")) {
      std::string_view digits = field.substr(10);
      // At most 18 digits keeps value*10 + d below the int64 limit, since 999…9 with 18 nines is
      // less than 9.2e18.
      if (haveTime || digits.empty() || digits.size() > 18) return std::nullopt;
      int64_t value = 0;
      for (char d : digits) {
        if (d < '0' || d > '9') return std::nullopt;
        value = value * 10 + (d - '0');
      }
      c.timestamp = value;
      haveTime = true;
    } else if (StartsWith(field, "file:")) {
      // A size of exactly 5 is "file:" with an empty name.
      if (haveFile || field.size() == 5) return std::nullopt;
      c.fileName = std::string(field.substr(5));
      haveFile = true;
    } else if (field == "hashed") {
      if (c.hashed) return std::nullopt;
      c.hashed = true;
    } else {
      return std::nullopt;
    }
    if (tab == std::string_view::npos) break;
    text.remove_prefix(tab + 1);
  }
  if (!haveTime || !haveFile) return std::nullopt;
  return c;
}

std::string FormatTrustedComment(const TrustedComment& comment) {
  std::string text = "timestamp:" + std::to_string(comment.timestamp) + "\tfile:" + comment.fileName;
  if (comment.hashed) text += "\thashed";
  return text;
}

// Lines already drops one final line end, so this loop only removes further empty lines beyond the
// fourth; an empty line among the first four still fails the count.
std::optional<SignatureFile> ParseSignatureFile(std::string_view text) {
  std::vector<std::string_view> lines = Lines(text);
  // Four lines; a line end after the last one is what minisign writes, nothing more may follow.
  while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !StartsWith(lines[0], kUntrustedPrefix) || !StartsWith(lines[2], kTrustedPrefix))
    return std::nullopt;
  // A comment that ends in a carriage return cannot be told from a line ended the Windows way.
  if (lines[0].back() == '\r' || lines[2].back() == '\r') return std::nullopt;
  SignatureFile sig;
  const std::string blob = DecodeBase64(lines[1]);
  sig.commentSignature = DecodeBase64(lines[3]);
  // The second line must hold the algorithm, the key id and a full signature, and the fourth line
  // must hold exactly one signature.
  if (blob.size() != kSignatureBlob || sig.commentSignature.size() != crypto_sign_BYTES) return std::nullopt;
  sig.algorithm = blob.substr(0, 2);
  // The legacy tag is still parsed so that CheckSignature can report kLegacyAlgorithm rather than
  // a malformed file.
  if (sig.algorithm != kHashedAlgorithm && sig.algorithm != kLegacyAlgorithm) return std::nullopt;
  sig.keyId = blob.substr(2, kKeyIdBytes);
  sig.signature = blob.substr(2 + kKeyIdBytes);
  sig.untrustedComment = std::string(lines[0].substr(kUntrustedPrefix.size()));
  sig.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return sig;
}

// Four lines, each ending in "\n", in the order ParseSignatureFile reads them back.
std::string FormatSignatureFile(const SignatureFile& s) {
  return std::string(kUntrustedPrefix) + s.untrustedComment + "\n" + EncodeBase64(s.algorithm + s.keyId + s.signature) +
         "\n" + std::string(kTrustedPrefix) + s.trustedComment + "\n" + EncodeBase64(s.commentSignature) + "\n";
}

struct FileHash::State {
  crypto_generichash_state hash;
};

// Uses the largest BLAKE2b output; CheckSignature refuses any file hash of another length.
FileHash::FileHash() : state_(std::make_unique<State>()) {
  SodiumOnce();
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

FileHash::~FileHash() = default;

void FileHash::Update(const void* data, size_t size) {
  crypto_generichash_update(&state_->hash, static_cast<const unsigned char*>(data), size);
}

std::string FileHash::Final() {
  std::string out(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state_->hash, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

// Signs the file's hash rather than the file itself, under the hashed algorithm tag. It then signs
// that signature followed by the trusted comment, so the comment cannot be moved onto another
// signature. The trusted comment is taken as given and is not checked here.
SignatureFile SignFileHash(const UpdateSecretKey& key, std::string_view fileHash, std::string_view trustedComment,
                           std::string_view untrustedComment) {
  SodiumOnce();
  SignatureFile s;
  s.untrustedComment = std::string(untrustedComment);
  s.algorithm = std::string(kHashedAlgorithm);
  s.keyId = key.keyId;
  s.trustedComment = std::string(trustedComment);
  s.signature.resize(crypto_sign_BYTES);
  crypto_sign_detached(reinterpret_cast<unsigned char*>(s.signature.data()), nullptr, Bytes(fileHash), fileHash.size(),
                       Bytes(key.secret));
  const std::string covered = s.signature + s.trustedComment;
  s.commentSignature.resize(crypto_sign_BYTES);
  crypto_sign_detached(reinterpret_cast<unsigned char*>(s.commentSignature.data()), nullptr, Bytes(covered),
                       covered.size(), Bytes(key.secret));
  return s;
}

// Different lengths never match. Only ASCII letters fold, so "A.EXE" matches "a.exe", but every
// other byte must be identical.
bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The order of the checks is algorithm, key id, comment signature, comment fields, file name, age
// and then the file's signature. `comment` is filled once the comment has been verified and
// parsed, even if a later check fails.
SignatureVerdict CheckSignature(const UpdatePublicKey& key, const SignatureFile& s, std::string_view fileHash,
                                std::string_view fileName, std::optional<int64_t> notBefore, TrustedComment* comment) {
  SodiumOnce();
  if (s.algorithm != kHashedAlgorithm) return SignatureVerdict::kLegacyAlgorithm;
  if (s.keyId != key.keyId || key.key.size() != crypto_sign_PUBLICKEYBYTES) return SignatureVerdict::kOtherKey;
  const std::string covered = s.signature + s.trustedComment;
  if (s.commentSignature.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(Bytes(s.commentSignature), Bytes(covered), covered.size(), Bytes(key.key)) != 0)
    return SignatureVerdict::kBadComment;
  std::optional<TrustedComment> fields = ParseTrustedComment(s.trustedComment);
  if (!fields) return SignatureVerdict::kNoNameOrTime;
  if (comment) *comment = *fields;
  if (!SameFileName(fields->fileName, fileName)) return SignatureVerdict::kOtherFile;
  // A comment with timestamp 5 checked with notBefore 7 gives kOlder; an equal time passes.
  if (notBefore && fields->timestamp < *notBefore) return SignatureVerdict::kOlder;
  // An empty fileHash skips this step, so only the signed comment is checked.
  if (!fileHash.empty() &&
      (fileHash.size() != crypto_generichash_BYTES_MAX || s.signature.size() != crypto_sign_BYTES ||
       crypto_sign_verify_detached(Bytes(s.signature), Bytes(fileHash), fileHash.size(), Bytes(key.key)) != 0))
    return SignatureVerdict::kBadSignature;
  return SignatureVerdict::kGood;
}

}  // namespace tq
