// The libcurl downloader against a real HTTP server on loopback, file:// and folder locations.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Downloader.h"
#include "platform/KeyStore.h"
#include "platform/UpdateSignature.h"
#include "settings/Settings.h"
#include "startup/UpdateServer.h"
#include "support/TempMachineRoot.h"

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kOld = 1'600'000'000;  // 2020-09-13
constexpr std::time_t kNew = 1'700'000'000;  // 2023-11-14

struct KeyPair {
  std::string publicKey, secretKey;
};

KeyPair MakeKeyPair() {
  EXPECT_GE(sodium_init(), 0);
  KeyPair kp;
  kp.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
  kp.secretKey.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(kp.publicKey.data()),
                      reinterpret_cast<unsigned char*>(kp.secretKey.data()));
  return kp;
}

std::string Sign(const KeyPair& kp, const std::string& data) {
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       reinterpret_cast<const unsigned char*>(kp.secretKey.data()));
  return sig;
}

void SetUpdateKey(const std::string& text) {
  auto key = tq::RegKey::Create(tq::kPolicyKey);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->Set(tq::kUpdateKeyValue, tq::kRegSz, text));
}

// A temporary folder of its own (standing for a share or a download server's folder).
struct TempFolder {
  TempFolder() {
    std::string templ = (fs::temp_directory_path() / "tqshare-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    path = templ;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

class DownloaderTest : public ::testing::Test {
 protected:
  struct Result {
    bool ready = false;
    bool updated = false;
  };

  Result Fetch(const std::string& location, const std::string& name, const fs::path& folder) {
    auto downloader = factory_->Create();
    Result r;
    r.ready = downloader->DownloadFile(location, folder.string(), name);
    r.updated = downloader->WasUpdated();
    return r;
  }
  Result Fetch(const std::string& location, const std::string& name) { return Fetch(location, name, dest_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const fs::path& p, const std::string& content, std::time_t mtime) {
    std::ofstream(p, std::ios::binary) << content;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
  }
  static std::time_t MTime(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mtim.tv_sec;
  }
  // Anything in the folder besides the files the test put there (left-over temporary files).
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dest_))
      if (e.path().filename().string().front() == '.') names.push_back(e.path().filename().string());
    return names;
  }

  TempMachineRoot root_;
  UpdateServer server_;
  fs::path dest_ = root_.system();
  std::unique_ptr<tq::DownloaderFactory> factory_ =
      tq::MakeDownloaderFactory({.connectTimeoutSec = 2, .lowSpeedTimeSec = 1, .totalTimeoutSec = 5, .updateKey = [] {
                                   return tq::ReadConfValue(tq::kUpdateKeyValue);
                                 }});
};

TEST_F(DownloaderTest, FetchesThenAsksConditionallyThenTakesAChangedFile) {
  server_.Put("TQOCX.OCX", "version 1", kOld);

  Result first = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(first.ready);
  EXPECT_TRUE(first.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "version 1");
  EXPECT_EQ(MTime(dest_ / "TQOCX.OCX"), kOld) << "the local time is the server's Last-Modified";

  Result second = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(second.ready);
  EXPECT_FALSE(second.updated);
  EXPECT_EQ(server_.notModified(), 1) << "the second check is a conditional request answered 304";

  server_.Put("TQOCX.OCX", "version 2, longer", kNew);
  Result third = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(third.ready);
  EXPECT_TRUE(third.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "version 2, longer");
  EXPECT_EQ(MTime(dest_ / "TQOCX.OCX"), kNew);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloaderTest, SameBytesUnderANewerDateAreNotAnUpdate) {
  Write(dest_ / "TQDLL.DLL", "same", kOld);
  server_.Put("TQDLL.DLL", "same", kNew);
  Result r = Fetch(server_.Location(), "TQDLL.DLL");
  EXPECT_TRUE(r.ready);
  EXPECT_FALSE(r.updated);
  EXPECT_EQ(MTime(dest_ / "TQDLL.DLL"), kNew) << "the next check must ask with the server's date";
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloaderTest, FileNamesArePercentEncodedAndLocationsMayEndInASlash) {
  server_.Put("메인 배경 #1.jpg", "picture", kOld);
  Result r = Fetch(server_.Location() + "/", "메인 배경 #1.jpg");
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(Read(dest_ / "메인 배경 #1.jpg"), "picture");
  EXPECT_EQ(server_.lastPath(), "/dl/메인 배경 #1.jpg") << "one separator, the name intact";
}

// Server trouble is never an error: with a local copy the program works on, without one the
// file is not ready. Either way the old file stays as it was and nothing is left behind.
TEST_F(DownloaderTest, ServerTroubleKeepsTheOldFile) {
  SilentServer silent;
  int refusedPort = 0;
  {
    UpdateServer gone;  // a port that was just closed refuses connections
    refusedPort = std::stoi(gone.Location().substr(gone.Location().rfind(':') + 1));
  }
  struct Case {
    const char* name;
    UpdateServer::Fault fault;
    std::string location;
  };
  const Case cases[] = {
      {"404", UpdateServer::Fault::NotFound, server_.Location()},
      {"500", UpdateServer::Fault::ServerError, server_.Location()},
      {"body cut short", UpdateServer::Fault::CutShort, server_.Location()},
      {"server never answers", UpdateServer::Fault::None, silent.Location()},
      {"connection refused", UpdateServer::Fault::None, "http://127.0.0.1:" + std::to_string(refusedPort) + "/dl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Put("TQRDO.DLL", std::string(100000, 'n'), kNew);
    server_.SetFault("TQRDO.DLL", c.fault);

    Write(dest_ / "TQRDO.DLL", "old copy", kOld);
    Result withCopy = Fetch(c.location, "TQRDO.DLL");
    EXPECT_TRUE(withCopy.ready);
    EXPECT_FALSE(withCopy.updated);
    EXPECT_EQ(Read(dest_ / "TQRDO.DLL"), "old copy");
    EXPECT_EQ(MTime(dest_ / "TQRDO.DLL"), kOld);

    fs::remove(dest_ / "TQRDO.DLL");
    Result without = Fetch(c.location, "TQRDO.DLL");
    EXPECT_FALSE(without.ready);
    EXPECT_FALSE(without.updated);
    EXPECT_FALSE(fs::exists(dest_ / "TQRDO.DLL"));
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(DownloaderTest, FileUrlAndPlainFolderLocations) {
  TempFolder share;
  fs::path source = share.path / "dist files";
  fs::create_directories(source);
  Write(source / "TQDLL.DLL", "from the share", kOld);
  fs::create_directories(source / "TQRDO.DLL");  // a folder where a file should be

  for (const std::string& location : {source.string(), "file://" + std::string(share.path / "dist%20files")}) {
    SCOPED_TRACE(location);
    fs::remove(dest_ / "TQDLL.DLL");
    Result first = Fetch(location, "TQDLL.DLL");
    EXPECT_TRUE(first.ready);
    EXPECT_TRUE(first.updated);
    EXPECT_EQ(Read(dest_ / "TQDLL.DLL"), "from the share");
    EXPECT_EQ(MTime(dest_ / "TQDLL.DLL"), kOld);

    Result again = Fetch(location, "TQDLL.DLL");
    EXPECT_TRUE(again.ready);
    EXPECT_FALSE(again.updated);

    Result folder = Fetch(location, "TQRDO.DLL");
    EXPECT_FALSE(folder.ready) << "a directory is not the file";
    EXPECT_FALSE(fs::exists(dest_ / "TQRDO.DLL"));

    Result missing = Fetch(location, "TQOCX.OCX");
    EXPECT_FALSE(missing.ready);
  }
}

TEST_F(DownloaderTest, EmptyLocationFetchesNothing) {
  Result none = Fetch("", "TQOCX.OCX");
  EXPECT_FALSE(none.ready);
  EXPECT_FALSE(none.updated);
  Write(dest_ / "TQOCX.OCX", "local", kOld);
  Result local = Fetch("", "TQOCX.OCX");
  EXPECT_TRUE(local.ready);
  EXPECT_FALSE(local.updated);
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(DownloaderTest, BrokenInstallationIsAnError) {
  server_.Put("TQOCX.OCX", "x", kOld);
  EXPECT_THROW(Fetch("ftp://127.0.0.1/dl", "TQOCX.OCX"), tq::DownloadError);
  EXPECT_THROW(Fetch("smb://server/share", "TQOCX.OCX"), tq::DownloadError);
  EXPECT_THROW(Fetch(server_.Location(), "TQOCX.OCX", dest_ / "no such folder"), tq::DownloadError);
  Write(dest_ / "plain file", "", kOld);
  EXPECT_THROW(Fetch(server_.Location(), "TQOCX.OCX", dest_ / "plain file"), tq::DownloadError);
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(DownloaderTest, UnwritableFolderIsAnError) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  server_.Put("TQOCX.OCX", "x", kOld);
  fs::path locked = dest_ / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(Fetch(server_.Location(), "TQOCX.OCX", locked), tq::DownloadError);
  fs::permissions(locked, fs::perms::owner_all);
}

// No room to write (here: the file-size limit, which fails writes the way a full disk does):
// an error, and the old file intact.
TEST_F(DownloaderTest, FullDiskIsAnErrorAndKeepsTheOldFile) {
  server_.Put("TQOCX.OCX", std::string(1 << 20, 'b'), kNew);
  Write(dest_ / "TQOCX.OCX", "old copy", kOld);
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    Fetch(server_.Location(), "TQOCX.OCX");
  } catch (const tq::DownloadError& e) {
    threw = true;
    EXPECT_NE(std::string(e.what()).find("TQOCX.OCX"), std::string::npos) << e.what();
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(threw);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "old copy");
  EXPECT_TRUE(Leftovers().empty());
}

class SignedDownloadTest : public DownloaderTest {
 protected:
  void SetUp() override { SetUpdateKey(tq::EncodeBase64(keys_.publicKey)); }
  KeyPair keys_ = MakeKeyPair();
};

TEST_F(SignedDownloadTest, AValidSignatureInstallsTheFile) {
  server_.Put("TQOCX.OCX", "signed", kNew);
  server_.Put("TQOCX.OCX.sig", Sign(keys_, "signed"), kNew);
  Write(dest_ / "TQOCX.OCX", "old copy", kOld);
  Result r = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "signed");
}

TEST_F(SignedDownloadTest, AFileThatFailsIsNotInstalledAndIsNamed) {
  KeyPair other = MakeKeyPair();
  struct Case {
    const char* name;
    bool withSignature;
    std::string signature;
  };
  const Case cases[] = {
      {"signature by another key", true, Sign(other, "tampered")},
      {"signature of other bytes", true, Sign(keys_, "the real file")},
      {"signature cut short", true, Sign(keys_, "tampered").substr(0, 40)},
      {"no signature", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Put("TQDLL.DLL", "tampered", kNew);
    if (c.withSignature)
      server_.Put("TQDLL.DLL.sig", c.signature, kNew);
    else
      server_.Remove("TQDLL.DLL.sig");
    Write(dest_ / "TQDLL.DLL", "old copy", kOld);
    try {
      Fetch(server_.Location(), "TQDLL.DLL");
      ADD_FAILURE() << "no SignatureError";
    } catch (const tq::SignatureError& e) {
      EXPECT_EQ(e.fileName(), "TQDLL.DLL");
      EXPECT_NE(std::string(e.what()).find("TQDLL.DLL"), std::string::npos);
    }
    EXPECT_EQ(Read(dest_ / "TQDLL.DLL"), "old copy");
    EXPECT_EQ(MTime(dest_ / "TQDLL.DLL"), kOld);
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(SignedDownloadTest, FolderLocationsAreCheckedToo) {
  TempFolder share;
  Write(share.path / "TQRDO.DLL", "unsigned", kNew);
  EXPECT_THROW(Fetch(share.path.string(), "TQRDO.DLL"), tq::SignatureError);
  EXPECT_FALSE(fs::exists(dest_ / "TQRDO.DLL"));
  Write(share.path / "TQRDO.DLL.sig", Sign(keys_, "unsigned"), kNew);
  EXPECT_TRUE(Fetch(share.path.string(), "TQRDO.DLL").updated);
}

TEST_F(SignedDownloadTest, AMalformedKeyIsAnError) {
  SetUpdateKey("not a key");
  server_.Put("TQOCX.OCX", "x", kNew);
  EXPECT_THROW(Fetch(server_.Location(), "TQOCX.OCX"), tq::DownloadError);
  EXPECT_FALSE(fs::exists(dest_ / "TQOCX.OCX"));
}

// An https server whose certificate no authority vouches for: the transfer must refuse it.
TEST_F(DownloaderTest, HttpsCertificatesAreVerified) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  {
    httplib::SSLServer https(cert, key);
    https.Get("/dl/TQOCX.OCX", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("from an unknown server", "application/octet-stream");
    });
    const int port = https.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { https.listen_after_bind(); });
    while (!https.is_running()) std::this_thread::yield();
    const std::string location = "https://127.0.0.1:" + std::to_string(port) + "/dl";

    Result none = Fetch(location, "TQOCX.OCX");
    EXPECT_FALSE(none.ready);
    EXPECT_FALSE(fs::exists(dest_ / "TQOCX.OCX"));
    Write(dest_ / "TQOCX.OCX", "old copy", kOld);
    Result kept = Fetch(location, "TQOCX.OCX");
    EXPECT_TRUE(kept.ready);
    EXPECT_FALSE(kept.updated);
    EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "old copy");
    https.stop();
    serving.join();
  }
  X509_free(cert);
  EVP_PKEY_free(key);
}

int RunTool(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(TQ_TQSIGN)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(TQ_TQSIGN, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The administrator's road: tqsign makes the key pair and the signature; the public key goes
// into REG_UPDATEKEY as written; the downloader then takes the signed file and nothing else.
TEST_F(DownloaderTest, KeysAndSignaturesFromTqsign) {
  TempFolder admin;
  const fs::path pub = admin.path / "update.pub", sec = admin.path / "update.key", file = admin.path / "TQOCX.OCX";
  ASSERT_EQ(RunTool({"keygen", pub.string(), sec.string()}), 0);
  EXPECT_EQ(fs::status(sec).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(RunTool({"keygen", pub.string(), sec.string()}), 0) << "an existing key is never overwritten";
  Write(file, "component bytes", kNew);
  ASSERT_EQ(RunTool({"sign", sec.string(), file.string()}), 0);
  EXPECT_EQ(RunTool({"verify", pub.string(), file.string()}), 0);

  SetUpdateKey(Read(pub));  // the line as written, newline and all
  server_.Put("TQOCX.OCX", Read(file), kNew);
  server_.Put("TQOCX.OCX.sig", Read(admin.path / "TQOCX.OCX.sig"), kNew);
  EXPECT_TRUE(Fetch(server_.Location(), "TQOCX.OCX").updated);

  server_.Put("TQOCX.OCX", "component bytes, altered", kNew + 10);
  EXPECT_THROW(Fetch(server_.Location(), "TQOCX.OCX"), tq::SignatureError);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "component bytes");
}

}  // namespace
