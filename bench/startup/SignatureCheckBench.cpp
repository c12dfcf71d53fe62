// The check before a start of a signed program (the downloader's VerifyBeforeStart, in a process
// of its own) against `minisign -V` on the same file, for a 10 MB and a 200 MB file: wall time
// (median of several runs, page cache warm) and peak resident memory of each process, and the
// ratios. The same process started without checking anything is measured too: what it costs to
// start and what its libraries occupy, whatever the file. Prints figures only.
//   bench_signature_check            runs the comparison
//   bench_signature_check --check KEYFILE FILE   one check, as the launcher makes it
//   bench_signature_check --idle                  the same process, checking nothing
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Downloader.h"
#include "platform/UpdateSignature.h"

namespace fs = std::filesystem;

namespace {

struct Run {
  double seconds = 0;
  long maxRssKb = 0;
  int status = -1;
};

Run Measure(std::vector<std::string> args) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.maxRssKb = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int CheckOnce(const std::string& keyFile, const std::string& file) {
  const std::string key = ReadAll(keyFile);
  tq::DownloaderOptions options;
  options.updateKey = [key] { return std::optional<std::string>(key); };
  try {
    tq::MakeDownloaderFactory(options)->VerifyBeforeStart(file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

void WriteFile(const fs::path& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t done = 0; done < bytes; done += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
  }
}

void Sign(const tq::UpdateSecretKey& key, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  tq::FileHash hash;
  std::vector<char> buf(1 << 16);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    hash.Update(buf.data(), static_cast<size_t>(in.gcount()));
  const std::string comment = tq::FormatTrustedComment({1'700'000'000, file.filename().string(), true});
  std::ofstream(file.string() + ".minisig")
      << tq::FormatSignatureFile(tq::SignFileHash(key, hash.Final(), comment, "bench"));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--check") return CheckOnce(argv[2], argv[3]);
  if (argc == 2 && std::string(argv[1]) == "--idle") {
    tq::MakeDownloaderFactory();  // the libraries started as for a check
    return 0;
  }
  const std::string self = fs::canonical("/proc/self/exe").string();

  std::string templ = (fs::temp_directory_path() / "tqsigbench-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 1;
  const fs::path dir = templ;
  const tq::UpdateKeyPair keys = tq::MakeUpdateKeyPair();
  const fs::path pub = dir / "update.pub";
  std::ofstream(pub) << tq::FormatPublicKeyFile(keys.publicKey);

  std::printf("%-10s %-22s %10s %14s\n", "file", "check", "median s", "peak RSS KiB");
  {
    std::vector<double> idle;
    long idleRss = 0;
    for (int i = 0; i < 15; ++i) {
      Run r = Measure({self, "--idle"});
      idle.push_back(r.seconds);
      idleRss = std::max(idleRss, r.maxRssKb);
    }
    std::printf("%-10s %-22s %10.4f %14ld\n", "none", "the process, no check", Median(idle), idleRss);
  }
  int failures = 0;
  for (size_t mb : {10, 200}) {
    const fs::path file = dir / ("TQMis" + std::to_string(mb) + ".exe");
    WriteFile(file, mb << 20);
    Sign(keys.secretKey, file);
    const int rounds = mb > 50 ? 5 : 15;
    std::vector<double> ours, theirs;
    long oursRss = 0, theirsRss = 0;
    for (int i = 0; i < rounds + 1; ++i) {  // the first round of each only warms the cache
      Run a = Measure({self, "--check", pub.string(), file.string()});
      Run b = Measure({"minisign", "-V", "-q", "-p", pub.string(), "-m", file.string()});
      if (a.status != 0 || b.status != 0) {
        std::fprintf(stderr, "a check failed: ours %d, minisign %d\n", a.status, b.status);
        ++failures;
        break;
      }
      if (i == 0) continue;
      ours.push_back(a.seconds);
      theirs.push_back(b.seconds);
      oursRss = std::max(oursRss, a.maxRssKb);
      theirsRss = std::max(theirsRss, b.maxRssKb);
    }
    if (ours.empty()) continue;
    const std::string name = std::to_string(mb) + " MB";
    std::printf("%-10s %-22s %10.4f %14ld\n", name.c_str(), "VerifyBeforeStart", Median(ours), oursRss);
    std::printf("%-10s %-22s %10.4f %14ld\n", name.c_str(), "minisign -V", Median(theirs), theirsRss);
    std::printf("%-10s %-22s %10.2f %14.2f\n", name.c_str(), "ratio (ours/minisign)", Median(ours) / Median(theirs),
                static_cast<double>(oursRss) / static_cast<double>(theirsRss));
    fs::remove(file);
  }
  fs::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
