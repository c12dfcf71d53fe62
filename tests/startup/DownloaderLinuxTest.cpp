// The downloader's cases that only Linux has: a symlink at the file's name, modes, a full disk,
// partial files of the suite's members, and the signing tools with the update key from the key
// store. The cases both platforms share are in
// DownloaderTest.cpp.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Downloader.h"
#include "platform/KeyStore.h"
#include "platform/MachineRoot.h"
#include "platform/UpdateSignature.h"
#include "settings/Settings.h"
#include "startup/DownloaderFixture.h"
#include "startup/TestAccounts.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace dltest;

mode_t Mode(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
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
  server_.SetFault("TQMis.exe", DownloadServer::Fault::Drip);
  server_.Put("TQSALE.exe", std::string(25, 's'), kNew);
  server_.SetFault("TQSALE.exe", DownloadServer::Fault::Drip);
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
  updateKey_ = keyFile.substr(keyFile.rfind('\n') + 1);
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
  updateKey_ = Read(mpub);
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

// An office behind a web proxy names it in the environment (http_proxy, no_proxy), as for any
// program on the workstation: the downloads go through it, conditional requests included, and
// hosts no_proxy exempts are asked directly.
TEST_F(DownloaderTest, TheEnvironmentsProxyCarriesTheRequests) {
  struct Seen {
    std::string target, ifModifiedSince;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  httplib::Server proxy;
  proxy.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard hold(mutex);
    seen.push_back({req.target, req.get_header_value("If-Modified-Since")});
    if (req.has_header("If-Modified-Since")) {
      res.status = 304;
      return;
    }
    res.set_header("Last-Modified", "Sun, 13 Sep 2020 12:26:40 GMT");  // kOld
    res.set_content("through the proxy", "application/octet-stream");
  });
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { proxy.listen_after_bind(); });
  while (!proxy.is_running()) std::this_thread::yield();

  // The variables as this test sets them, the test process's own put back afterwards.
  struct Env {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void Set(const char* name, const char* value) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~Env() {
      for (auto& [name, value] : saved) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
  } env;
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(port);
  env.Set("http_proxy", proxyUrl.c_str());
  env.Set("no_proxy", "localhost,127.0.0.1");
  env.Set("NO_PROXY", nullptr);

  // A host only the proxy knows.
  Result first = Fetch("http://files.tqsuite.invalid/dl", "TQOCX.OCX");
  EXPECT_TRUE(first.ready);
  EXPECT_TRUE(first.updated);
  EXPECT_EQ(Read(dest_ / "TQOCX.OCX"), "through the proxy");
  EXPECT_EQ(MTime(dest_ / "TQOCX.OCX"), kOld);
  Result second = Fetch("http://files.tqsuite.invalid/dl", "TQOCX.OCX");
  EXPECT_TRUE(second.ready);
  EXPECT_FALSE(second.updated);

  // The loopback server is exempt: asked directly, the proxy never sees it.
  server_.Put("TQDLL.DLL", "directly", kNew);
  EXPECT_TRUE(Fetch(server_.Location(), "TQDLL.DLL").updated);
  EXPECT_EQ(Read(dest_ / "TQDLL.DLL"), "directly");

  factory_.reset();  // its connection to the proxy goes with it, so the proxy can stop at once
  proxy.stop();
  serving.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "http://files.tqsuite.invalid/dl/TQOCX.OCX");
  EXPECT_EQ(seen[0].ifModifiedSince, "");
  EXPECT_EQ(seen[1].ifModifiedSince, "Sun, 13 Sep 2020 12:26:40 GMT") << "the second check was not conditional";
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

// The key as the downloaders of the program read it (ReadUpdateKey): from the administrator's
// layer only, never from where members write, and a store that cannot be read stops every install.
TEST(DownloaderWithTheKeyStore, TheKeyIsTheAdministratorsAndAnUnreadableStoreStopsEverything) {
  TempMachineRoot root;
  DownloadServer server;
  const Signer admin, member;
  auto factory = tq::MakeDownloaderFactory(
      {.connectTimeoutSec = 2, .lowSpeedTimeSec = 1, .updateKey = [] { return tq::ReadUpdateKey(); }});
  const std::string dest = root.system().string();
  auto setKey = [](std::string_view path, const std::string& text) {
    auto key = tq::RegKey::Create(path);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->Set(tq::kUpdateKeyValue, tq::kRegSz, text));
  };
  setKey(tq::kPolicyKey, admin.KeyText());
  setKey("SOFTWARE\\TQCONF", member.KeyText());  // where members write
  server.Put("TQDLL.DLL", "member's build", kNew);
  server.Put("TQDLL.DLL.minisig", member.Sign("member's build", "TQDLL.DLL"), kNew);
  try {
    factory->Create()->DownloadFile(server.Location(), dest, "TQDLL.DLL");
    ADD_FAILURE() << "a file signed with the members' key was installed";
  } catch (const tq::SignatureError& e) {
    EXPECT_NE(std::string(e.what()).find("다른 키로 서명"), std::string::npos) << e.what();
  }
  server.Put("TQDLL.DLL.minisig", admin.Sign("member's build", "TQDLL.DLL"), kNew);
  EXPECT_TRUE(factory->Create()->DownloadFile(server.Location(), dest, "TQDLL.DLL"));

  const std::string keyStore = tq::PolicyStoreFile();
  const std::string storeBytes = Read(keyStore);
  std::ofstream(keyStore, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  const int requestsBefore = server.requests();
  server.Put("TQDLL.DLL", "next build", kNew + 10);
  EXPECT_THROW(factory->Create()->DownloadFile(server.Location(), dest, "TQDLL.DLL"), tq::UpdateKeyError);
  EXPECT_THROW(factory->VerifyBeforeStart(dest + "/TQDLL.DLL"), tq::UpdateKeyError);
  EXPECT_EQ(server.requests(), requestsBefore) << "nothing is fetched without a usable key";
  std::ofstream(keyStore, std::ios::binary | std::ios::trunc) << storeBytes;
  EXPECT_EQ(Read(root.system() / "TQDLL.DLL"), "member's build");
}

}  // namespace
