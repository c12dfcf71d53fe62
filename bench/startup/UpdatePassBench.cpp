// The update pass with every file current (four conditional requests answered 304) against the
// same four requests made with bare libcurl over one reused connection (the natural floor), and
// beside it with a new handle per request, all against one loopback server. Each round times all
// of them back to back; the ratios are taken within a round, their median and spread printed.
#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Downloader.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessLauncher.h"
#include "settings/Settings.h"
#include "startup/UpdatePass.h"
#include "startup/UpdateServer.h"
#include "support/BenchStats.h"
#include "support/TempMachineRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// One conditional GET with a handle of its own, as a caller without our downloader would make it
// (kept out of line, so that a profiler counts it apart).
[[gnu::noinline]] void BareRequest(const std::string& url, const std::string& localFile, CURL* reuse) {
  struct stat st {};
  stat(localFile.c_str(), &st);
  CURL* curl = reuse ? reuse : curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_TIMECONDITION, static_cast<long>(CURL_TIMECOND_IFMODSINCE));
  curl_easy_setopt(curl, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(st.st_mtim.tv_sec));
  curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_perform(curl) != CURLE_OK) std::fprintf(stderr, "bare request failed\n");
  if (!reuse) curl_easy_cleanup(curl);
}

}  // namespace

int main() {
  TempMachineRoot root;
  UpdateServer server;
  const std::filesystem::path program = root.root() / "program";
  std::filesystem::create_directories(program);
  const std::vector<std::string> names = {"TQOCX.OCX", "TQDLL.DLL", "TQRDO.DLL", "MainBack.jpg"};
  for (const auto& n : names) server.Put(n, std::string(200 * 1024, 'x'), 1'600'000'000);
  tq::WriteSetting(tq::REG_HTTPLOC, server.Location());

  tq::PlatformServices services;
  services.programFolder = program.string();
  // The program's own factory: it reads the update key as the program does.
  services.downloaders = std::move(tq::MakePlatformServices()->downloaders);
  services.launcher = tq::MakeProcessLauncher();
  auto noProgress = [](int) {};
  tq::RunUpdatePass(services, noProgress);  // fetches everything once
  const int before = server.notModified();
  tq::RunUpdatePass(services, noProgress);
  if (server.notModified() - before != 4) {
    std::fprintf(stderr, "expected four 304 answers, got %d\n", server.notModified() - before);
    return 1;
  }

  std::vector<std::pair<std::string, std::string>> requests;
  for (const auto& n : names) {
    const std::string folder = n == "MainBack.jpg" ? program.string() : tq::SystemDirectory();
    requests.emplace_back(server.Location() + "/" + n, folder + "/" + n);
  }

  constexpr int kRounds = 21, kPerRound = 40;
  std::vector<double> pass, bareFresh, bareReused, downloaderOnly, keyStore;
  CURL* reused = curl_easy_init();
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < kPerRound; ++i) tq::RunUpdatePass(services, noProgress);
    auto t1 = Clock::now();
    for (int i = 0; i < kPerRound; ++i)
      for (const auto& [url, file] : requests) BareRequest(url, file, nullptr);
    auto t2 = Clock::now();
    for (int i = 0; i < kPerRound; ++i)
      for (const auto& [url, file] : requests) BareRequest(url, file, reused);
    auto t3 = Clock::now();
    // The pass's own parts: the four downloader calls alone, and its key-store read
    // (REG_HTTPLOC, once for the whole pass).
    for (int i = 0; i < kPerRound; ++i) {
      const auto onePass = services.downloaders->BeginPass();
      for (const auto& [url, file] : requests) {
        auto d = services.downloaders->Create();
        const std::string folder = file.substr(0, file.rfind('/'));
        d->DownloadFile(server.Location(), folder, file.substr(file.rfind('/') + 1));
        d->WasUpdated();
      }
    }
    auto t4 = Clock::now();
    for (int i = 0; i < kPerRound; ++i) tq::ReadSetting(tq::REG_HTTPLOC);
    auto t5 = Clock::now();
    auto us = [](auto a, auto b) { return std::chrono::duration<double, std::micro>(b - a).count() / kPerRound; };
    downloaderOnly.push_back(us(t3, t4));
    keyStore.push_back(us(t4, t5));
    pass.push_back(us(t0, t1));
    bareFresh.push_back(us(t1, t2));
    bareReused.push_back(us(t2, t3));
  }
  curl_easy_cleanup(reused);

  bench::Pairs reusedPairs, freshPairs, downloaderPairs;
  for (size_t i = 0; i < pass.size(); ++i) {
    reusedPairs.Add(pass[i], bareReused[i]);
    freshPairs.Add(pass[i], bareFresh[i]);
    downloaderPairs.Add(downloaderOnly[i], bareReused[i]);
  }
  bench::PrintPairs("update pass (4 current files) vs bare libcurl, one reused connection", reusedPairs, "us");
  bench::PrintPairs("update pass (4 current files) vs bare libcurl, a handle per request", freshPairs, "us");
  bench::PrintPairs("  the 4 downloader calls alone vs bare libcurl, one reused connection", downloaderPairs, "us");
  std::printf("  the pass's key-store read of REG_HTTPLOC: %.1f us\n", bench::Median(keyStore));
  return 0;
}
