// The libcurl downloader against a real HTTP server on loopback, file:// and folder locations.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/Downloader.h"
#include "platform/KeyStore.h"
#include "platform/MachineRoot.h"
#include "platform/UpdateSignature.h"
#include "settings/Settings.h"
#include "startup/TestAccounts.h"
#include "startup/UpdateServer.h"
#include "support/TempMachineRoot.h"

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kOld = 1'600'000'000;  // 2020-09-13
constexpr std::time_t kNew = 1'700'000'000;  // 2023-11-14

// A key pair of the administrator, and signatures made with it.
struct Signer {
  tq::UpdateKeyPair kp = tq::MakeUpdateKeyPair();

  // The text stored as REG_UPDATEKEY: the public key file's last line.
  std::string KeyText() const {
    std::string file = tq::FormatPublicKeyFile(kp.publicKey);
    file.pop_back();
    return file.substr(file.rfind('\n') + 1);
  }
  std::string SignWithComment(const std::string& content, const std::string& trustedComment) const {
    tq::FileHash hash;
    hash.Update(content.data(), content.size());
    return tq::FormatSignatureFile(tq::SignFileHash(kp.secretKey, hash.Final(), trustedComment, "test signature"));
  }
  // As `minisign -Sm NAME` signs: the name and the time in the trusted comment.
  std::string Sign(const std::string& content, const std::string& name, std::time_t when = kNew) const {
    return SignWithComment(content, tq::FormatTrustedComment({when, name, true}));
  }
};

void SetUpdateKey(const std::string& text, std::string_view keyPath = tq::kPolicyKey) {
  auto key = tq::RegKey::Create(keyPath);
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

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void Write(const fs::path& p, const std::string& content, std::time_t mtime) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}
std::time_t MTime(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mtim.tv_sec;
}
mode_t Mode(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds within = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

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

  // Anything in the folder besides the files the test put there (left-over partial files).
  std::vector<std::string> Leftovers(const fs::path& folder) const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().front() == '.') names.push_back(e.path().filename().string());
    return names;
  }
  std::vector<std::string> Leftovers() const { return Leftovers(dest_); }

  TempMachineRoot root_;
  UpdateServer server_;
  fs::path dest_ = root_.system();
  std::unique_ptr<tq::DownloaderFactory> factory_ = tq::MakeDownloaderFactory(
      {.connectTimeoutSec = 2, .lowSpeedTimeSec = 1, .totalTimeoutSec = 30, .maxFileBytes = 4 << 20, .updateKey = [] {
         return tq::ReadUpdateKey();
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

// The server's time is kept on the new file only, and only when it is not in the future: the old
// copy may be a link to a file elsewhere, and a date ahead of ours would make every later change
// look older than the copy.
TEST_F(DownloaderTest, ServerTimesGoOnNewFilesOnlyAndNeverAheadOfNow) {
  TempFolder elsewhere;
  Write(elsewhere.path / "shared.dll", "same", kOld);
  fs::create_hard_link(elsewhere.path / "shared.dll", dest_ / "TQDLL.DLL");
  server_.Put("TQDLL.DLL", "same", kNew);
  Result same = Fetch(server_.Location(), "TQDLL.DLL");
  EXPECT_TRUE(same.ready);
  EXPECT_FALSE(same.updated) << "the same bytes under a newer date are no update";
  EXPECT_EQ(MTime(dest_ / "TQDLL.DLL"), kNew) << "the next check must ask with the server's date";
  EXPECT_EQ(MTime(elsewhere.path / "shared.dll"), kOld) << "the old file's time was changed";
  EXPECT_EQ(Read(elsewhere.path / "shared.dll"), "same");
  Fetch(server_.Location(), "TQDLL.DLL");
  EXPECT_EQ(server_.notModified(), 1);

  const std::time_t now = std::time(nullptr);
  server_.Put("TQRDO.DLL", "from a server whose clock is a year ahead", now + 365 * 86400);
  EXPECT_TRUE(Fetch(server_.Location(), "TQRDO.DLL").updated);
  EXPECT_LE(MTime(dest_ / "TQRDO.DLL"), std::time(nullptr));
  server_.Put("TQRDO.DLL", "the next version, dated right", std::time(nullptr) + 2);
  EXPECT_TRUE(Fetch(server_.Location(), "TQRDO.DLL").updated) << "a future date blocked the next version";
  EXPECT_EQ(Read(dest_ / "TQRDO.DLL"), "the next version, dated right");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloaderTest, FileNamesArePercentEncodedAndLocationsMayEndInASlash) {
  server_.Put("메인 배경 #1.jpg", "picture", kOld);
  Result r = Fetch(server_.Location() + "/", "메인 배경 #1.jpg");
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(Read(dest_ / "메인 배경 #1.jpg"), "picture");
  EXPECT_EQ(server_.lastPath(), "/dl/메인 배경 #1.jpg") << "one separator, the name intact";

  // A location typed with a blank and Hangul in its path works as it reads.
  UpdateServer typed("/tq suite/배포");
  typed.Put("TQOCX.OCX", "from a folder with a blank", kOld);
  EXPECT_TRUE(Fetch(typed.Location(), "TQOCX.OCX").updated);
  EXPECT_EQ(typed.lastPath(), "/tq suite/배포/TQOCX.OCX");
}

TEST(NormaliseLocation, MakesUsableAddressesOrNone) {
  const std::string here = fs::current_path().string();
  const struct {
    std::string typed;
    std::optional<std::string> usable;
  } cases[] = {
      {"http://127.0.0.1:8080/tq", "http://127.0.0.1:8080/tq/"},
      {"  http://server/tq/  ", "http://server/tq/"},
      {"http://server/my dl/", "http://server/my%20dl/"},
      {"http://server/다운로드", "http://server/%EB%8B%A4%EC%9A%B4%EB%A1%9C%EB%93%9C/"},
      {"http://server/a%20b/", "http://server/a%20b/"},  // already encoded: kept
      {"http://server/100%/", "http://server/100%25/"},
      {"http://server/a?b#c", "http://server/a%3Fb%23c/"},  // a folder has no query
      {"HTTPS://server", "https://server/"},
      {"http://예시.한국/dl", "http://xn--vv4b11d.xn--3e0b707e/dl/"},
      {"http://user:pa ss@server/x", "http://user:pa%20ss@server/x/"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x/"},
      {"file:///srv/a b", "file:///srv/a%20b/"},
      {"file://localhost/srv/x/", "file:///srv/x/"},
      {"file:///", "file:///"},
      {"/srv/my share", "file:///srv/my%20share/"},
      {"relative dir", "file://" + here + "/relative%20dir/"},
      {"ftp://server/x", std::nullopt},
      {"smb://server/share", std::nullopt},
      {"http://exa mple/x", std::nullopt},
      {"http:///x", std::nullopt},
      {"http://server:99999/", std::nullopt},
      {"file://server/share", std::nullopt},
      {"", std::nullopt},
      {std::string("http://server/a\0b", 17), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tq::NormaliseLocation(c.typed), c.usable) << c.typed;
    if (c.usable) {
      EXPECT_EQ(tq::NormaliseLocation(*c.usable), c.usable) << "normalising twice changes " << c.typed;
    }
  }
}

// Signature files are read as minisign writes them, with either line end; a comment that itself
// ends in a carriage return is refused, since it could not be told from a Windows line end.
TEST(SignatureFile, ReadWithEitherLineEndButNoCarriageReturnInAComment) {
  const Signer admin;
  const std::string unix = admin.Sign("bytes", "TQMis.exe");
  std::string windows;
  for (char c : unix) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto a = tq::ParseSignatureFile(unix), b = tq::ParseSignatureFile(windows);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->trustedComment, b->trustedComment);
  EXPECT_EQ(tq::FormatSignatureFile(*a), unix);
  std::string crInComment = windows;
  crInComment.insert(crInComment.find("\thashed") + 7, "\r");  // "hashed\r" and the line end
  EXPECT_FALSE(tq::ParseSignatureFile(crInComment));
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
      {"endless body", UpdateServer::Fault::Endless, server_.Location()},
      {"server never answers", UpdateServer::Fault::None, silent.Location()},
      {"connection refused", UpdateServer::Fault::None, "http://127.0.0.1:" + std::to_string(refusedPort) + "/dl"},
      {"unsupported scheme", UpdateServer::Fault::None, "ftp://127.0.0.1/dl"},
      {"a host that is no host", UpdateServer::Fault::None, "http://127.0.0 .1/dl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_->ForgetUnreachableLocations();
    server_.Put("TQRDO.DLL", std::string(100000, 'n'), kNew);
    server_.SetFault("TQRDO.DLL", c.fault);

    Write(dest_ / "TQRDO.DLL", "old copy", kOld);
    Result withCopy = Fetch(c.location, "TQRDO.DLL");
    EXPECT_TRUE(withCopy.ready);
    EXPECT_FALSE(withCopy.updated);
    EXPECT_EQ(Read(dest_ / "TQRDO.DLL"), "old copy");
    EXPECT_EQ(MTime(dest_ / "TQRDO.DLL"), kOld);

    factory_->ForgetUnreachableLocations();
    fs::remove(dest_ / "TQRDO.DLL");
    Result without = Fetch(c.location, "TQRDO.DLL");
    EXPECT_FALSE(without.ready);
    EXPECT_FALSE(without.updated);
    EXPECT_FALSE(fs::exists(dest_ / "TQRDO.DLL"));
    EXPECT_TRUE(Leftovers().empty());
  }
}

// A location that did not answer is not asked again by the same factory until it is told to
// forget: the start-up pass costs one timeout, not one per file.
TEST_F(DownloaderTest, ASilentLocationCostsOneTimeoutUntilForgotten) {
  SilentServer silent;
  for (const char* name : {"TQOCX.OCX", "TQDLL.DLL", "TQRDO.DLL", "MainBack.jpg"}) {
    Write(dest_ / name, "old copy", kOld);
    Result r = Fetch(silent.Location(), name);
    EXPECT_TRUE(r.ready) << name;
    EXPECT_FALSE(r.updated) << name;
  }
  EXPECT_EQ(silent.accepted(), 1);
  // The same server under another spelling is the same location.
  Fetch(silent.Location() + "/", "TQOCX.OCX");
  EXPECT_EQ(silent.accepted(), 1);
  // Another location is asked as usual.
  server_.Put("TQOCX.OCX", "new", kNew);
  EXPECT_TRUE(Fetch(server_.Location(), "TQOCX.OCX").updated);

  factory_->ForgetUnreachableLocations();
  Fetch(silent.Location(), "TQDLL.DLL");
  EXPECT_EQ(silent.accepted(), 2);
  // Each factory keeps its own memory.
  tq::DownloaderOptions shortWaits;
  shortWaits.connectTimeoutSec = 2;
  shortWaits.lowSpeedTimeSec = 1;
  auto other = tq::MakeDownloaderFactory(shortWaits);
  other->Create()->DownloadFile(silent.Location(), dest_.string(), "TQRDO.DLL");
  EXPECT_EQ(silent.accepted(), 3);
}

TEST_F(DownloaderTest, FileUrlAndPlainFolderLocations) {
  TempFolder share;
  fs::path source = share.path / "dist files";
  fs::create_directories(source);
  Write(source / "TQDLL.DLL", "from the share", kOld);
  fs::create_directories(source / "TQRDO.DLL");  // a folder where a file should be

  for (const std::string& location : {source.string(), "file://" + std::string(share.path / "dist%20files"),
                                      "file://" + std::string(share.path / "dist files")}) {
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

TEST_F(DownloaderTest, MissingDestinationFolderIsAnError) {
  server_.Put("TQOCX.OCX", "x", kOld);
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

// A symlink at the file's name is no local copy: the fetch replaces the link itself, with a mode
// of its own, and whatever the link points to keeps its bytes, mode and time.
TEST_F(DownloaderTest, ALinkAtTheFileNameIsReplacedNeverFollowed) {
  TempFolder elsewhere;
  const fs::path victim = elsewhere.path / "setuid-tool";
  for (const std::string served : {"new component", "tool bytes"}) {
    SCOPED_TRACE(served);
    Write(victim, "tool bytes", kOld);
    fs::permissions(victim, static_cast<fs::perms>(04755));
    fs::remove(dest_ / "TQOCX.OCX");
    fs::create_symlink(victim, dest_ / "TQOCX.OCX");
    server_.Put("TQOCX.OCX", served, kNew);

    Result r = Fetch(server_.Location(), "TQOCX.OCX");
    EXPECT_TRUE(r.ready);
    EXPECT_TRUE(r.updated);
    EXPECT_FALSE(fs::is_symlink(dest_ / "TQOCX.OCX"));
    EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), served);
    EXPECT_EQ(Mode(dest_ / "TQOCX.OCX"), 0644u) << "the link's target lent its mode";
    EXPECT_EQ(Read(victim), "tool bytes");
    EXPECT_EQ(Mode(victim), 04755u);
    EXPECT_EQ(MTime(victim), kOld);
  }
  // An old copy's own mode is kept, but only its permission bits.
  Write(dest_ / "TQDLL.DLL", "old", kOld);
  fs::permissions(dest_ / "TQDLL.DLL", static_cast<fs::perms>(06750));
  server_.Put("TQDLL.DLL", "new", kNew);
  EXPECT_TRUE(Fetch(server_.Location(), "TQDLL.DLL").updated);
  EXPECT_EQ(Mode(dest_ / "TQDLL.DLL"), 0750u);
  EXPECT_TRUE(Leftovers().empty());
}

int RunTool(const char* tool, std::vector<std::string> args, std::string* out = nullptr) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> argv{const_cast<char*>(tool)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(tool, argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A download in a process of its own (the probe), as someone else's start would run it.
struct ProbeRun {
  pid_t pid = -1;
  int out = -1;
  ProbeRun(const std::string& location, const fs::path& folder, const std::string& name,
           const TestAccounts::Account* as = nullptr) {
    int pipefd[2];
    if (pipe(pipefd) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      close(pipefd[1]);
      if (as && !TestAccounts::Become(*as)) _exit(100);
      execl(TQ_DOWNLOAD_PROBE, TQ_DOWNLOAD_PROBE, location.c_str(), folder.c_str(), name.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipefd[1]);
    out = pipefd[0];
  }
  // Its exit code and what it printed.
  std::pair<int, std::string> Finish() {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }
  void Kill() {
    kill(pid, SIGKILL);
    Finish();
  }
};

std::vector<std::string> PartialsOf(const fs::path& folder, const std::string& name) {
  std::vector<std::string> found;
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("." + name + ".part-", 0) == 0) found.push_back(e.path().string());
  return found;
}

// Downloads killed midway leave partial files; the next download into the folder removes them,
// and leaves alone the one another download is still writing. The folder is shared by the suite's
// members, as programs/ is: one member's download clears what another member's killed one left.
TEST_F(DownloaderTest, PartialFilesOfKilledDownloadsGoWithTheNextDownload) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make the members";
  TestAccounts accounts("tqdl");
  ASSERT_TRUE(accounts.ok());
  TempFolder base;  // 0700 by mkdtemp: the members must reach the folder in it
  fs::permissions(base.path, static_cast<fs::perms>(0755));
  const fs::path programs = base.path / "programs";
  fs::create_directory(programs);
  ASSERT_EQ(chown(programs.c_str(), 0, accounts.groupId()), 0);
  fs::permissions(programs, static_cast<fs::perms>(02775));

  server_.Put("TQMis.exe", std::string(25, 'm'), kNew);  // 5 s at one byte every 200 ms
  server_.SetFault("TQMis.exe", UpdateServer::Fault::Drip);
  server_.Put("TQSALE.exe", std::string(25, 's'), kNew);
  server_.SetFault("TQSALE.exe", UpdateServer::Fault::Drip);
  server_.Put("TQPay.exe", "pay", kNew);

  // Member A's download of TQMis.exe is killed midway; member B's download of TQSALE.exe runs on.
  ProbeRun killed(server_.Location(), programs, "TQMis.exe", &accounts.member(0));
  ASSERT_TRUE(WaitFor([&] { return !PartialsOf(programs, "TQMis.exe").empty(); }));
  killed.Kill();
  const std::vector<std::string> left = PartialsOf(programs, "TQMis.exe");
  ASSERT_EQ(left.size(), 1u) << "the killed download left its partial file";
  ProbeRun live(server_.Location(), programs, "TQSALE.exe", &accounts.member(1));
  ASSERT_TRUE(WaitFor([&] { return !PartialsOf(programs, "TQSALE.exe").empty(); }));

  // Member B starts TQPay.exe: its download clears A's leftover, not the live partial file.
  auto [payCode, payOut] = ProbeRun(server_.Location(), programs, "TQPay.exe", &accounts.member(1)).Finish();
  EXPECT_EQ(payCode, 0) << payOut;
  EXPECT_EQ(payOut, "ready 1 updated 1\n");
  EXPECT_FALSE(fs::exists(left[0])) << "the killed download's partial file stayed";
  EXPECT_EQ(PartialsOf(programs, "TQSALE.exe").size(), 1u) << "a live download's partial file was taken";

  auto [liveCode, liveOut] = live.Finish();
  EXPECT_EQ(liveCode, 0) << liveOut;
  EXPECT_EQ(liveOut, "ready 1 updated 1\n");
  EXPECT_EQ(Read(programs / "TQSALE.exe"), std::string(25, 's'));
  EXPECT_TRUE(Leftovers(programs).empty());
}

class SignedDownloadTest : public DownloaderTest {
 protected:
  void SetUp() override { SetUpdateKey(admin_.KeyText()); }

  // A component on the server, signed as the administrator signs it.
  void Serve(const std::string& name, const std::string& content, std::time_t modified, std::time_t signedAt = kNew) {
    server_.Put(name, content, modified);
    server_.Put(name + ".minisig", admin_.Sign(content, name, signedAt), modified);
  }
  // An installed copy with its kept signature, as an earlier fetch left it.
  void Install(const std::string& name, const std::string& content, std::time_t signedAt = kOld) {
    Write(dest_ / name, content, kOld);
    Write(dest_ / (name + ".minisig"), admin_.Sign(content, name, signedAt), kOld);
  }
  void VerifyBeforeStart(const std::string& name) { factory_->VerifyBeforeStart((dest_ / name).string()); }

  Signer admin_;
};

TEST_F(SignedDownloadTest, AValidSignatureInstallsTheFileAndIsKeptBesideIt) {
  Serve("TQOCX.OCX", "signed", kNew);
  Install("TQOCX.OCX", "old copy");
  Result r = Fetch(server_.Location(), "TQOCX.OCX");
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "signed");
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX.minisig"), admin_.Sign("signed", "TQOCX.OCX"));
  EXPECT_NO_THROW(VerifyBeforeStart("TQOCX.OCX"));
  // Current now: asked conditionally, nothing fetched again.
  EXPECT_FALSE(Fetch(server_.Location(), "TQOCX.OCX").updated);
  EXPECT_EQ(server_.notModified(), 1);
  EXPECT_TRUE(Leftovers().empty());
}

// A hostile or broken download location, with a key provisioned and a signed copy installed:
// whatever it serves, the old file and its kept signature stay as they were, nothing is left in
// the folder or written elsewhere, ready and WasUpdated say so, and where the user must be told
// the error names the reason.
TEST_F(SignedDownloadTest, EveryFaultKeepsTheOldFile) {
  Signer member;  // a key some member made for himself
  TempFolder elsewhere;
  Write(elsewhere.path / "untouched", "elsewhere", kOld);
  const std::string keyStore = tq::PolicyStoreFile();  // where the administrator's layer lives
  std::string storeBytes;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;  // a text the error must hold, or none: server trouble
    bool keyError = false;
  };
  const Case cases[] = {
      {"another file's bytes and signature",
       [&] {
         server_.Put("TQDLL.DLL", "other program", kNew);
         server_.Put("TQDLL.DLL.minisig", admin_.Sign("other program", "other.exe"), kNew);
       },
       "다른 파일(other.exe)의 서명"},
      {"an older signed version under a newer date", [&] { Serve("TQDLL.DLL", "version 0", kNew, kOld - 10); },
       "오래된 서명"},
      {"signed by a key a member stored where members write",
       [&] {
         SetUpdateKey(member.KeyText(), "SOFTWARE\\TQCONF");
         server_.Put("TQDLL.DLL", "member's build", kNew);
         server_.Put("TQDLL.DLL.minisig", member.Sign("member's build", "TQDLL.DLL"), kNew);
       },
       "다른 키로 서명"},
      {"no signature", [&] { server_.Put("TQDLL.DLL", "unsigned", kNew); }, "서명 파일(TQDLL.DLL.minisig)을 받지"},
      {"a signature of the first format",
       [&] {
         server_.Put("TQDLL.DLL", "unsigned", kNew);
         server_.Put("TQDLL.DLL.sig", std::string(64, 's'), kNew);
       },
       "서명 파일(TQDLL.DLL.minisig)을 받지"},
      {"a signature of other bytes",
       [&] {
         server_.Put("TQDLL.DLL", "tampered", kNew);
         server_.Put("TQDLL.DLL.minisig", admin_.Sign("the real file", "TQDLL.DLL"), kNew);
       },
       "서명이 올바르지 않아"},
      {"a trusted comment altered after signing",
       [&] {
         std::string sig = admin_.Sign("new", "other.exe");
         sig.replace(sig.find("file:other.exe"), 14, "file:TQDLL.DLL");
         server_.Put("TQDLL.DLL", "new", kNew);
         server_.Put("TQDLL.DLL.minisig", sig, kNew);
       },
       "서명이 올바르지 않아"},
      {"a comment that names no file",
       [&] {
         server_.Put("TQDLL.DLL", "new", kNew);
         server_.Put("TQDLL.DLL.minisig", admin_.SignWithComment("new", "release 7"), kNew);
       },
       "파일 이름과 시각이 없어"},
      {"a legacy signature over the whole file",
       [&] {
         tq::SignatureFile sig = *tq::ParseSignatureFile(admin_.Sign("new", "TQDLL.DLL"));
         sig.algorithm = "Ed";
         server_.Put("TQDLL.DLL", "new", kNew);
         server_.Put("TQDLL.DLL.minisig", tq::FormatSignatureFile(sig), kNew);
       },
       "지원하지 않는 서명 형식"},
      {"the update key cannot be read",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         storeBytes = Read(keyStore);
         std::ofstream(keyStore, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
       },
       "업데이트 키(REG_UPDATEKEY)를 읽을 수 없습니다", true},
      {"a malformed update key",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         SetUpdateKey("not a key");
       },
       "업데이트 키(REG_UPDATEKEY)가 올바르지 않습니다", true},
      {"an update key of the first format",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         SetUpdateKey(tq::EncodeBase64(std::string(32, 'k')));
       },
       "이전 형식", true},
      {"an endless body",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         server_.SetFault("TQDLL.DLL", UpdateServer::Fault::Endless);
       },
       nullptr},
      {"a server dripping its answer",
       [&] {
         Serve("TQDLL.DLL", std::string(60, 'd'), kNew);  // 12 s in full, at 5 bytes a second
         server_.SetFault("TQDLL.DLL", UpdateServer::Fault::Drip);
       },
       nullptr},
      {"a signature that never comes",
       [&] {
         Serve("TQDLL.DLL", "new", kNew);
         server_.SetFault("TQDLL.DLL.minisig", UpdateServer::Fault::Drip);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_->ForgetUnreachableLocations();
    server_.Remove("TQDLL.DLL.sig");
    server_.Remove("TQDLL.DLL.minisig");
    SetUpdateKey(admin_.KeyText());
    Install("TQDLL.DLL", "old copy");
    const std::string keptBefore = Read(dest_ / "TQDLL.DLL.minisig");
    const int requestsBefore = server_.requests();
    c.arrange();

    Result r;
    std::string error;
    bool keyError = false;
    try {
      r = Fetch(server_.Location(), "TQDLL.DLL");
    } catch (const tq::SignatureError& e) {
      error = e.what();
      EXPECT_EQ(e.fileName(), "TQDLL.DLL");
    } catch (const tq::UpdateKeyError& e) {
      error = e.what();
      keyError = true;
    }
    if (!storeBytes.empty()) {
      std::ofstream(keyStore, std::ios::binary | std::ios::trunc) << storeBytes;
      storeBytes.clear();
    }
    tq::RegKey::Create("SOFTWARE\\TQCONF")->DeleteValue(tq::kUpdateKeyValue);

    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find(keyError ? "REG_UPDATEKEY" : "TQDLL.DLL"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(r.ready) << "the old copy is ready";
    }
    EXPECT_EQ(keyError, c.keyError);
    EXPECT_FALSE(r.updated);
    if (c.keyError) {
      EXPECT_EQ(server_.requests(), requestsBefore) << "nothing is fetched without a usable key";
    }
    EXPECT_EQ(Read(dest_ / "TQDLL.DLL"), "old copy");
    EXPECT_EQ(MTime(dest_ / "TQDLL.DLL"), kOld);
    EXPECT_EQ(Read(dest_ / "TQDLL.DLL.minisig"), keptBefore);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(Read(elsewhere.path / "untouched"), "elsewhere");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path), fs::directory_iterator()), 1);
  }
}

TEST_F(SignedDownloadTest, ANewerSignatureReplacesTheCopyAndMovesItsFloor) {
  Install("TQRDO.DLL", "version 1", kOld);
  Serve("TQRDO.DLL", "version 2", kNew, kOld + 100);
  EXPECT_TRUE(Fetch(server_.Location(), "TQRDO.DLL").updated);
  // Version 1 again, as it was signed then, under a date newer than the copy: refused now.
  Serve("TQRDO.DLL", "version 1", kNew + 100, kOld);
  EXPECT_THROW(Fetch(server_.Location(), "TQRDO.DLL"), tq::SignatureError);
  EXPECT_EQ(Read(dest_ / "TQRDO.DLL"), "version 2");
  // The same time is not older: a file signed again in the same second still installs.
  Serve("TQRDO.DLL", "version 3", kNew + 200, kOld + 100);
  EXPECT_TRUE(Fetch(server_.Location(), "TQRDO.DLL").updated);
}

// A copy its kept signature does not cover (installed before the key was provisioned, or changed
// in the folder since) is asked for in full: the same bytes only get the server's signature, other
// bytes are replaced by the signed file.
TEST_F(SignedDownloadTest, ACopyWithoutAValidKeptSignatureIsFetchedInFull) {
  Serve("TQMis.exe", "signed program", kNew);
  Write(dest_ / "TQMis.exe", "signed program", kNew);  // from before the key: no signature beside it
  Result same = Fetch(server_.Location(), "TQMis.exe");
  EXPECT_TRUE(same.ready);
  EXPECT_FALSE(same.updated);
  EXPECT_EQ(server_.notModified(), 0) << "asked with a date it could have answered 304";
  EXPECT_NO_THROW(VerifyBeforeStart("TQMis.exe"));

  // Changed in the folder after its download, with a date that looks current.
  Write(dest_ / "TQMis.exe", "changed by hand", kNew + 50);
  EXPECT_THROW(VerifyBeforeStart("TQMis.exe"), tq::SignatureError);
  Result repaired = Fetch(server_.Location(), "TQMis.exe");
  EXPECT_TRUE(repaired.updated);
  EXPECT_EQ(Read(dest_ / "TQMis.exe"), "signed program");
  EXPECT_NO_THROW(VerifyBeforeStart("TQMis.exe"));
}

TEST_F(SignedDownloadTest, FolderLocationsAreCheckedToo) {
  TempFolder share;
  Write(share.path / "TQRDO.DLL", "unsigned", kNew);
  EXPECT_THROW(Fetch(share.path.string(), "TQRDO.DLL"), tq::SignatureError);
  EXPECT_FALSE(fs::exists(dest_ / "TQRDO.DLL"));
  Write(share.path / "TQRDO.DLL.minisig", admin_.Sign("unsigned", "TQRDO.DLL"), kNew);
  EXPECT_TRUE(Fetch(share.path.string(), "TQRDO.DLL").updated);
  EXPECT_NO_THROW(VerifyBeforeStart("TQRDO.DLL"));
}

// The check just before a start: the installed file against the signature kept beside it.
TEST_F(SignedDownloadTest, TheCheckBeforeAStart) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;  // none: it may start
    bool keyError = false;
  };
  Signer other;
  const Case cases[] = {
      {"as installed", [] {}, nullptr},
      {"no key provisioned", [] { SetUpdateKey(""); }, nullptr},
      {"changed after its download", [&] { Write(dest_ / "TQMis.exe", "changed", kOld); }, "서명이 맞지 않아"},
      {"its signature removed", [&] { fs::remove(dest_ / "TQMis.exe.minisig"); },
       "서명 파일(TQMis.exe.minisig)이 없어"},
      {"another program's signature beside it",
       [&] { Write(dest_ / "TQMis.exe.minisig", admin_.Sign("program", "TQPay.exe"), kOld); }, "서명이 맞지 않아"},
      {"a signature by another key",
       [&] { Write(dest_ / "TQMis.exe.minisig", other.Sign("program", "TQMis.exe"), kOld); }, "서명이 맞지 않아"},
      {"a link to a signed file elsewhere",
       [&] {
         fs::rename(dest_ / "TQMis.exe", dest_ / "real.exe");
         fs::create_symlink(dest_ / "real.exe", dest_ / "TQMis.exe");
       },
       "서명이 맞지 않아"},
      {"a malformed key", [] { SetUpdateKey("RWQ="); }, "올바르지 않습니다", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dest_ / "TQMis.exe");
    fs::remove(dest_ / "real.exe");
    SetUpdateKey(admin_.KeyText());
    Install("TQMis.exe", "program");
    c.arrange();
    std::string error;
    bool keyError = false;
    try {
      VerifyBeforeStart("TQMis.exe");
    } catch (const tq::SignatureError& e) {
      error = e.what();
      EXPECT_EQ(e.fileName(), "TQMis.exe");
    } catch (const tq::UpdateKeyError& e) {
      error = e.what();
      keyError = true;
    }
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(keyError, c.keyError);
  }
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

// The administrator's road with either tool: tqsign and the standard minisign program make keys
// and signatures the other reads, and the downloader takes what both sign, under the name signed.
TEST_F(DownloaderTest, KeysAndSignaturesOfTqsignAndMinisign) {
  TempFolder admin;
  const fs::path pub = admin.path / "update.pub", sec = admin.path / "update.sec";
  const fs::path file = admin.path / "TQOCX.OCX";
  std::string out;
  ASSERT_EQ(RunTool(TQ_TQSIGN, {"keygen", pub.string(), sec.string()}), 0);
  EXPECT_EQ(fs::status(sec).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(RunTool(TQ_TQSIGN, {"keygen", pub.string(), sec.string()}), 0) << "an existing key is never overwritten";
  Write(file, "component bytes", kNew);
  ASSERT_EQ(RunTool(TQ_TQSIGN, {"sign", sec.string(), file.string()}), 0);
  EXPECT_EQ(RunTool(TQ_TQSIGN, {"verify", pub.string(), file.string()}), 0);
  EXPECT_EQ(RunTool("minisign", {"-V", "-p", pub.string(), "-m", file.string()}, &out), 0) << out;
  EXPECT_NE(out.find("file:TQOCX.OCX"), std::string::npos) << out;

  // The key stored as the administrator stores it: the public key file's last line.
  std::string keyFile = Read(pub);
  keyFile.pop_back();
  SetUpdateKey(keyFile.substr(keyFile.rfind('\n') + 1));
  server_.Put("TQOCX.OCX", Read(file), kNew);
  server_.Put("TQOCX.OCX.minisig", Read(admin.path / "TQOCX.OCX.minisig"), kNew);
  EXPECT_TRUE(Fetch(server_.Location(), "TQOCX.OCX").updated);
  server_.Put("TQOCX.OCX", "component bytes, altered", kNew + 10);
  EXPECT_THROW(Fetch(server_.Location(), "TQOCX.OCX"), tq::SignatureError);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "component bytes");

  // A key pair of minisign's own (no password), its default signature, and the whole public key
  // file stored as the key.
  const fs::path mpub = admin.path / "m.pub", msec = admin.path / "m.sec", prog = admin.path / "TQMis.exe";
  ASSERT_EQ(RunTool("minisign", {"-G", "-W", "-p", mpub.string(), "-s", msec.string()}, &out), 0) << out;
  SetUpdateKey(Read(mpub));
  Write(prog, "program bytes", kNew);
  ASSERT_EQ(RunTool("minisign", {"-S", "-W", "-s", msec.string(), "-m", prog.string()}, &out), 0) << out;
  server_.Put("TQMis.exe", Read(prog), kNew);
  server_.Put("TQMis.exe.minisig", Read(admin.path / "TQMis.exe.minisig"), kNew);
  EXPECT_TRUE(Fetch(server_.Location(), "TQMis.exe").updated);
  EXPECT_NO_THROW(factory_->VerifyBeforeStart((dest_ / "TQMis.exe").string()));
  EXPECT_EQ(RunTool(TQ_TQSIGN, {"verify", mpub.string(), prog.string()}), 0) << "tqsign reads minisign's files";
  ASSERT_EQ(RunTool(TQ_TQSIGN, {"sign", msec.string(), prog.string()}), 0) << "tqsign signs with minisign's key";
  EXPECT_EQ(RunTool("minisign", {"-V", "-p", mpub.string(), "-m", prog.string()}, &out), 0) << out;

  // A trusted comment typed to name another file: minisign takes it, the downloader does not.
  Write(prog, "program bytes 2", kNew + 20);
  ASSERT_EQ(RunTool("minisign",
                    {"-S", "-W", "-s", msec.string(), "-m", prog.string(), "-t",
                     "timestamp:" + std::to_string(kNew + 20) + "\tfile:TQPay.exe"},
                    &out),
            0)
      << out;
  EXPECT_EQ(RunTool("minisign", {"-V", "-p", mpub.string(), "-m", prog.string()}, &out), 0) << out;
  server_.Put("TQMis.exe", Read(prog), kNew + 20);
  server_.Put("TQMis.exe.minisig", Read(admin.path / "TQMis.exe.minisig"), kNew + 20);
  try {
    Fetch(server_.Location(), "TQMis.exe");
    ADD_FAILURE() << "a signature naming another file was taken";
  } catch (const tq::SignatureError& e) {
    EXPECT_NE(std::string(e.what()).find("TQPay.exe"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Read(dest_ / "TQMis.exe"), "program bytes");
}

// Keys and signatures of the first format are refused with a message that says to sign again.
TEST(Tqsign, RefusesFilesOfTheFirstFormat) {
  TempFolder admin;
  const fs::path oldPub = admin.path / "old.pub", oldSec = admin.path / "old.sec", file = admin.path / "TQDLL.DLL";
  std::ofstream(oldPub) << tq::EncodeBase64(std::string(32, 'p')) << "\n";
  std::ofstream(oldSec) << tq::EncodeBase64(std::string(64, 's')) << "\n";
  Write(file, "component", kNew);
  Write(admin.path / "TQDLL.DLL.sig", std::string(64, 'g'), kNew);
  std::string out;
  EXPECT_EQ(RunTool(TQ_TQSIGN, {"sign", oldSec.string(), file.string()}, &out), 1);
  EXPECT_NE(out.find("first format"), std::string::npos) << out;
  EXPECT_NE(out.find("sign every file again"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(admin.path / "TQDLL.DLL.minisig"));
  EXPECT_EQ(RunTool(TQ_TQSIGN, {"verify", oldPub.string(), file.string()}, &out), 1);
  EXPECT_NE(out.find("first format"), std::string::npos) << out;

  const fs::path pub = admin.path / "new.pub", sec = admin.path / "new.sec";
  ASSERT_EQ(RunTool(TQ_TQSIGN, {"keygen", pub.string(), sec.string()}), 0);
  EXPECT_EQ(RunTool(TQ_TQSIGN, {"verify", pub.string(), file.string()}, &out), 1);
  EXPECT_NE(out.find("TQDLL.DLL.sig: it is of the first format"), std::string::npos) << out;
}

}  // namespace
