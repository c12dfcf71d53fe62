// Feeds arbitrary text to the readers of update keys, signature files and trusted comments.
// Whatever a reader takes must write back to text it reads the same again; a signature read from
// the input never holds under a key the input does not have; and a trusted comment it takes,
// signed with the fuzzer's own key, holds for the file it names (compared without case) and for
// no other name, nor for an earlier time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/UpdateSignature.h"
#include "FuzzReport.h"

namespace {

using tqfuzz::Fail;

const tq::UpdateKeyPair& Keys() {
  static const tq::UpdateKeyPair keys = tq::MakeUpdateKeyPair();
  return keys;
}

bool Same(const tq::SignatureFile& a, const tq::SignatureFile& b) {
  return a.untrustedComment == b.untrustedComment && a.algorithm == b.algorithm && a.keyId == b.keyId &&
         a.signature == b.signature && a.trustedComment == b.trustedComment && a.commentSignature == b.commentSignature;
}

void SignatureFiles(std::string_view text) {
  std::optional<tq::SignatureFile> sig = tq::ParseSignatureFile(text);
  if (!sig) return;
  if (sig->algorithm != "ED" && sig->algorithm != "Ed") Fail("an unknown algorithm was taken", sig->algorithm);
  std::optional<tq::SignatureFile> again = tq::ParseSignatureFile(tq::FormatSignatureFile(*sig));
  if (!again || !Same(*sig, *again)) Fail("a signature file does not read back", text);
  // The fuzzer has no secret key of ours: nothing it writes may hold, whatever id it claims.
  tq::UpdatePublicKey key = Keys().publicKey;
  key.keyId = sig->keyId;
  const std::string hash(64, '\0');
  tq::TrustedComment comment;
  const tq::SignatureVerdict verdict = tq::CheckSignature(key, *sig, hash, "TQMis.exe", std::nullopt, &comment);
  if (verdict == tq::SignatureVerdict::kGood) Fail("a forged signature held", text);
  if (tq::CheckSignature(key, *sig, {}, "TQMis.exe", std::nullopt) == tq::SignatureVerdict::kGood)
    Fail("a forged trusted comment held", text);
}

void TrustedComments(std::string_view text) {
  std::optional<tq::TrustedComment> c = tq::ParseTrustedComment(text);
  if (!c) return;
  if (c->fileName.empty() || c->fileName.find('\t') != std::string::npos || c->timestamp < 0)
    Fail("a comment without a usable name or time was taken", text);
  const std::string written = tq::FormatTrustedComment(*c);
  std::optional<tq::TrustedComment> again = tq::ParseTrustedComment(written);
  if (!again || again->fileName != c->fileName || again->timestamp != c->timestamp || again->hashed != c->hashed)
    Fail("a trusted comment does not read back", text);

  // Signed with our own key, the comment holds for its file and no other, and not before its time.
  const std::string hash(64, 'h');
  const tq::SignatureFile sig = tq::SignFileHash(Keys().secretKey, hash, text, "fuzz");
  const auto& key = Keys().publicKey;
  std::string upper = c->fileName;
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (tq::CheckSignature(key, sig, hash, upper, c->timestamp) != tq::SignatureVerdict::kGood)
    Fail("a good signature was refused for its own file", text);
  if (tq::CheckSignature(key, sig, hash, c->fileName + "x", std::nullopt) != tq::SignatureVerdict::kOtherFile)
    Fail("a signature held for another name", text);
  if (c->timestamp < INT64_MAX &&
      tq::CheckSignature(key, sig, hash, c->fileName, c->timestamp + 1) != tq::SignatureVerdict::kOlder)
    Fail("an older signature held", text);
  if (tq::CheckSignature(key, sig, std::string(64, 'x'), c->fileName, std::nullopt) !=
      tq::SignatureVerdict::kBadSignature)
    Fail("a signature held for other bytes", text);
}

void KeyFiles(std::string_view text) {
  tq::KeyTextError why = tq::KeyTextError::kNone;
  if (std::optional<tq::UpdatePublicKey> key = tq::ParseUpdateKey(text, &why)) {
    if (why != tq::KeyTextError::kNone || key->keyId.size() != tq::kKeyIdBytes || key->key.size() != 32)
      Fail("a public key of the wrong size was taken", text);
    std::optional<tq::UpdatePublicKey> again = tq::ParseUpdateKey(tq::FormatPublicKeyFile(*key));
    if (!again || again->keyId != key->keyId || again->key != key->key) Fail("a public key does not read back", text);
  } else if (why == tq::KeyTextError::kNone) {
    Fail("a refused public key has no reason", text);
  }
  if (std::optional<tq::UpdateSecretKey> key = tq::ParseSecretKeyFile(text, &why)) {
    std::optional<tq::UpdateSecretKey> again = tq::ParseSecretKeyFile(tq::FormatSecretKeyFile(*key));
    if (!again || again->keyId != key->keyId || again->secret != key->secret)
      Fail("a secret key does not read back", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SignatureFiles(text);
  TrustedComments(text);
  KeyFiles(text);
  return 0;
}
