// The download plugin (libtqdownload.so): the downloader over libcurl with its TLS libraries, and
// the signature checks over libsodium, loaded when the first download or check is asked for
// (LazyDownloader.cpp).
#include "platform/Downloader.h"

extern "C" __attribute__((visibility("default"))) tq::DownloaderFactory* tq_plugin_downloader_factory(
    const tq::DownloaderOptions* options) {
  return tq::MakeDownloaderFactory(*options).release();
}
