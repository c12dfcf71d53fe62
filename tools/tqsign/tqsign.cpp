// tqsign: the administrator's side of signed components.
//
//   tqsign keygen PUBLICFILE SECRETFILE   makes an Ed25519 key pair. PUBLICFILE gets the public
//                                          key as one line of base64: the text to store as
//                                          REG_UPDATEKEY (tqreg). SECRETFILE (mode 0600) gets the
//                                          secret key; neither file is overwritten.
//   tqsign sign SECRETFILE FILE           writes FILE.sig, the detached signature, to put beside
//                                          FILE on the download location.
//   tqsign verify PUBLICFILE FILE         checks FILE against FILE.sig.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/Paths.h"
#include "platform/ProcessHardening.h"
#include "platform/UpdateSignature.h"

namespace {

constexpr const char* kUsage =
    "usage: tqsign keygen PUBLICFILE SECRETFILE\n"
    "       tqsign sign SECRETFILE FILE\n"
    "       tqsign verify PUBLICFILE FILE\n"
    "       tqsign --help | --version\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "tqsign: %s\n", text.c_str());
  return 1;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  return s.substr(b);
}

// Writes a new file with the given mode; an existing file is left alone (false, EEXIST).
bool WriteNew(const std::string& path, const std::string& data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// Replaces a file through a temporary file in the same folder.
bool Replace(const std::string& path, const std::string& data) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
            ::fsync(fd) == 0;
  std::error_code renamed;
  ok = ::close(fd) == 0 && ok;
  if (ok) std::filesystem::rename(tq::NativePath(temp), tq::NativePath(path), renamed);
  ok = ok && !renamed;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::optional<std::string> ReadKey(const std::string& path, size_t size) {
  auto text = ReadFile(path);
  if (!text) return std::nullopt;
  std::string key = tq::DecodeBase64(Trim(*text));
  if (key.size() != size) return std::nullopt;
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  tq::ProtectProcessMemory();  // what the tool reads or asks for stays out of core dumps
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("tqsign " TQ_VERSION);
    return 0;
  }
  if (argc != 4) return Usage();
  const std::string command = argv[1];
  if (command == "keygen") {
    const std::string publicFile = argv[2], secretFile = argv[3];
    tq::UpdateKeyPair kp = tq::MakeUpdateKeyPair();
    if (!WriteNew(secretFile, tq::EncodeBase64(kp.secretKey) + "\n", 0600))
      return Fail(secretFile + ": " + std::strerror(errno));
    if (!WriteNew(publicFile, tq::EncodeBase64(kp.publicKey) + "\n", 0644)) {
      int err = errno;
      ::unlink(secretFile.c_str());
      return Fail(publicFile + ": " + std::strerror(err));
    }
    return 0;
  }
  if (command == "sign") {
    auto secret = ReadKey(argv[2], 64);
    if (!secret) return Fail(std::string(argv[2]) + ": not a secret key of tqsign keygen");
    auto data = ReadFile(argv[3]);
    if (!data) return Fail(std::string(argv[3]) + ": cannot be read");
    const std::string sigFile = std::string(argv[3]) + ".sig";
    if (!Replace(sigFile, tq::SignDetached(*secret, *data))) return Fail(sigFile + ": " + std::strerror(errno));
    return 0;
  }
  if (command == "verify") {
    auto key = ReadKey(argv[2], 32);
    if (!key) return Fail(std::string(argv[2]) + ": not a public key of tqsign keygen");
    auto data = ReadFile(argv[3]);
    auto sig = ReadFile(std::string(argv[3]) + ".sig");
    if (!data || !sig) return Fail(std::string(argv[3]) + ": file or signature cannot be read");
    if (!tq::VerifyDetached(*key, *sig, *data)) return Fail(std::string(argv[3]) + ": signature does not match");
    std::printf("%s: signature good\n", argv[3]);
    return 0;
  }
  return Usage();
}
