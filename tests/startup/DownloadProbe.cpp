// One fetch in a process of its own, for tests that kill a download midway or run two at once:
//   startup_download_probe LOCATION FOLDER NAME
// Prints "ready <0|1> updated <0|1>" and ends 0, or prints the error and ends 1. A slow server is
// waited for (a floor of 1 byte per second over 10 s).
#include <cstdio>
#include <exception>

#include "platform/Downloader.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  tq::DownloaderOptions options;
  options.lowSpeedTimeSec = 10;
  options.lowSpeedBytesPerSec = 1;
  auto factory = tq::MakeDownloaderFactory(options);
  try {
    auto downloader = factory->Create();
    const bool ready = downloader->DownloadFile(argv[1], argv[2], argv[3]);
    std::printf("ready %d updated %d\n", ready ? 1 : 0, downloader->WasUpdated() ? 1 : 0);
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
}
