// tqsign: the administrator's side of signed components, in the minisign format (the standard
// `minisign` program makes and checks the same files).
//
//   tqsign keygen PUBLICFILE SECRETFILE   makes a key pair. PUBLICFILE gets the public key (a
//                                          comment line, then one line of base64: the text to
//                                          store as REG_UPDATEKEY with tqreg). SECRETFILE (mode
//                                          0600, no password) gets the secret key; neither file
//                                          is overwritten.
//   tqsign sign SECRETFILE FILE...        writes FILE.minisig beside each FILE, to put beside it
//                                          on the download location. Its trusted comment names
//                                          the file and the time of signing.
//   tqsign verify PUBLICFILE FILE         checks FILE against FILE.minisig, and that the
//                                          signature names FILE.
//
// Keys and signatures of the first format (a bare key, FILE.sig) are refused with a message
// that says so: make a new key pair and sign every file again.
//
// On Windows the secret key file's DACL lets only the user who made it in (as mode 0600 does).
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "ToolConsole.h"
#include "ToolFiles.h"
#include "platform/Paths.h"
#include "platform/ProcessHardening.h"
#include "platform/UpdateSignature.h"

namespace {

constexpr const char* kUsage =
    "usage: tqsign keygen PUBLICFILE SECRETFILE\n"
    "       tqsign sign SECRETFILE FILE...\n"
    "       tqsign verify PUBLICFILE FILE\n"
    "       tqsign --help | --version\n";

constexpr const char* kReSign =
    "it is of the first format, which is no longer accepted: make a new key pair with 'tqsign keygen', store "
    "the new public key as REG_UPDATEKEY and sign every file again with 'tqsign sign'";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

int Fail(const std::string& text) {
  std::cerr << "tqsign: " << text << "\n";
  return 1;
}

std::optional<std::string> ReadFile(const std::string& path) { return tqtool::ReadWholeFile(path); }

// The file's hash, read piece by piece: a file of any size is signed in constant memory.
std::optional<std::string> HashOfFile(const std::string& path) {
  std::ifstream in(tq::NativePath(path), std::ios::binary);
  if (!in) return std::nullopt;
  tq::FileHash hash;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) hash.Update(buf, static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return hash.Final();
}

// Replaces a file through a temporary file in the same folder.
bool Replace(const std::string& path, const std::string& data, std::string* error) {
  const std::optional<std::string> temp = tqtool::WriteTempBeside(path, data, tqtool::Access::kShared, error);
  if (!temp) return false;
  if (tqtool::MoveOver(*temp, path, error)) return true;
  tqtool::RemoveFile(*temp);
  return false;
}

std::string BaseName(const std::string& path) { return tq::Utf8Path(tq::NativePath(path).filename()); }

int Keygen(const std::string& publicFile, const std::string& secretFile) {
  tq::UpdateKeyPair kp = tq::MakeUpdateKeyPair();
  std::string error;
  if (!tqtool::WriteNewFile(secretFile, tq::FormatSecretKeyFile(kp.secretKey), tqtool::Access::kOwnerOnly, &error))
    return Fail(secretFile + ": " + error);
  if (!tqtool::WriteNewFile(publicFile, tq::FormatPublicKeyFile(kp.publicKey), tqtool::Access::kShared, &error)) {
    tqtool::RemoveFile(secretFile);
    return Fail(publicFile + ": " + error);
  }
  return 0;
}

int Sign(const std::string& secretFile, char** files, int count) {
  auto text = ReadFile(secretFile);
  if (!text) return Fail(secretFile + ": cannot be read");
  tq::KeyTextError why = tq::KeyTextError::kNone;
  auto secret = tq::ParseSecretKeyFile(*text, &why);
  if (why == tq::KeyTextError::kFirstFormat) return Fail(secretFile + ": " + kReSign);
  if (why == tq::KeyTextError::kEncrypted)
    return Fail(secretFile + ": the key is protected by a password; sign with 'minisign -S -s " + secretFile +
                " -m FILE' (it writes the same signatures) or use a key of 'tqsign keygen'");
  if (!secret) return Fail(secretFile + ": not a secret key of tqsign keygen or minisign -G -W");
  for (int i = 0; i < count; ++i) {
    const std::string file = files[i];
    auto hash = HashOfFile(file);
    if (!hash) return Fail(file + ": cannot be read");
    // The name and the time of signing, as minisign writes them by default.
    const tq::TrustedComment comment{static_cast<int64_t>(std::time(nullptr)), BaseName(file), true};
    const tq::SignatureFile sig =
        tq::SignFileHash(*secret, *hash, tq::FormatTrustedComment(comment), "signature from tqsign secret key");
    const std::string sigFile = file + std::string(tq::kSignatureSuffix);
    std::string error;
    if (!Replace(sigFile, tq::FormatSignatureFile(sig), &error)) return Fail(sigFile + ": " + error);
  }
  return 0;
}

int Verify(const std::string& publicFile, const std::string& file) {
  auto keyText = ReadFile(publicFile);
  if (!keyText) return Fail(publicFile + ": cannot be read");
  tq::KeyTextError why = tq::KeyTextError::kNone;
  auto key = tq::ParseUpdateKey(*keyText, &why);
  if (why == tq::KeyTextError::kFirstFormat) return Fail(publicFile + ": " + kReSign);
  if (!key) return Fail(publicFile + ": not a public key of tqsign keygen or minisign -G");
  const std::string sigFile = file + std::string(tq::kSignatureSuffix);
  auto sigText = ReadFile(sigFile);
  if (!sigText) {
    if (std::filesystem::exists(tq::NativePath(file + ".sig"))) return Fail(file + ".sig: " + kReSign);
    return Fail(sigFile + ": cannot be read");
  }
  auto sig = tq::ParseSignatureFile(*sigText);
  if (!sig) return Fail(sigFile + ": not a signature file");
  auto hash = HashOfFile(file);
  if (!hash) return Fail(file + ": cannot be read");
  tq::TrustedComment comment;
  switch (tq::CheckSignature(*key, *sig, *hash, BaseName(file), std::nullopt, &comment)) {
    case tq::SignatureVerdict::kGood:
      break;
    case tq::SignatureVerdict::kLegacyAlgorithm:
      return Fail(sigFile + ": a legacy signature over the whole file; sign again with 'tqsign sign' or 'minisign -S'");
    case tq::SignatureVerdict::kOtherKey:
      return Fail(sigFile + ": made with another key");
    case tq::SignatureVerdict::kBadComment:
      return Fail(sigFile + ": the trusted comment was altered");
    case tq::SignatureVerdict::kNoNameOrTime:
      return Fail(sigFile + ": the trusted comment does not name the file and the time (timestamp:...<TAB>file:...)");
    case tq::SignatureVerdict::kOtherFile:
      return Fail(sigFile + ": signs another file (" + comment.fileName + ")");
    case tq::SignatureVerdict::kOlder:
    case tq::SignatureVerdict::kBadSignature:
      return Fail(file + ": signature does not match");
  }
  std::cout << file << ": signature good (file:" << comment.fileName << ", timestamp:" << comment.timestamp << ")\n";
  return 0;
}

}  // namespace

int ToolMain(int argc, char** argv) {
  tq::ProtectProcessMemory();  // what the tool reads or asks for stays out of core dumps
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "tqsign " TQ_VERSION "\n";
    return 0;
  }
  if (argc < 4) return Usage();
  const std::string command = argv[1];
  if (command == "keygen" && argc == 4) return Keygen(argv[2], argv[3]);
  if (command == "sign") return Sign(argv[2], argv + 3, argc - 3);
  if (command == "verify" && argc == 4) return Verify(argv[2], argv[3]);
  return Usage();
}
