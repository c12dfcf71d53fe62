// The downloader factory the program holds from its start: libcurl (built into the plugin, over
// GnuTLS) and libsodium for the signatures are loaded only when the first download or signature
// check is asked for, from the download plugin (DownloadPlugin.cpp over CurlDownloader.cpp).
// Without a download location the program never loads them.
#include <memory>
#include <mutex>

#include "platform/Downloader.h"
#include "platform/linux/Plugin.h"

namespace tq {
namespace {

class LazyDownloaderFactory final : public DownloaderFactory {
 public:
  explicit LazyDownloaderFactory(DownloaderOptions options) : options_(std::move(options)) {}

  std::unique_ptr<DownloaderComponent> Create() override { return Real().Create(); }

  void ForgetUnreachableLocations() override {
    // Before the plugin is loaded nothing has been asked, so nothing is remembered.
    if (DownloaderFactory* real = Loaded()) real->ForgetUnreachableLocations();
  }

  void VerifyBeforeStart(const std::string& path) override { Real().VerifyBeforeStart(path); }

  // A pass fetches right after it begins: the plugin is loaded for it now.
  std::unique_ptr<DownloadPass> BeginPass() override { return Real().BeginPass(); }

 private:
  DownloaderFactory* Loaded() {
    std::lock_guard<std::mutex> hold(mutex_);
    return real_.get();
  }

  DownloaderFactory& Real() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!real_) {
      try {
        using Make = DownloaderFactory* (*)(const DownloaderOptions*);
        auto make = reinterpret_cast<Make>(plugins::PluginSymbol("libtqdownload.so", "tq_plugin_downloader_factory"));
        real_.reset(make(&options_));
      } catch (const std::runtime_error& e) {
        // An installation without its plugin cannot download: broken, not server trouble.
        throw DownloadError(std::string("다운로드를 시작할 수 없습니다: ") + e.what());
      }
    }
    return *real_;
  }

  DownloaderOptions options_;
  std::mutex mutex_;
  std::unique_ptr<DownloaderFactory> real_;
};

}  // namespace

std::unique_ptr<DownloaderFactory> MakeDownloaderFactory(DownloaderOptions options) {
  return std::make_unique<LazyDownloaderFactory>(std::move(options));
}

}  // namespace tq
