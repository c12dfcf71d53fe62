#include "platform/linux/DesktopBrowser.h"

#include "platform/ProcessLauncher.h"

namespace tq {
namespace {

class DesktopBrowser final : public WebBrowser {
 public:
  explicit DesktopBrowser(std::string program) : program_(std::move(program)), launcher_(MakeProcessLauncher()) {}
  void Open(const std::string& url) override { launcher_->Start({program_, url}, WindowStyle::Minimized); }

 private:
  std::string program_;
  std::unique_ptr<ProcessLauncher> launcher_;
};

}  // namespace

std::unique_ptr<WebBrowser> MakeDesktopBrowser(std::string program) {
  return std::make_unique<DesktopBrowser>(std::move(program));
}

std::unique_ptr<WebBrowser> MakeWebBrowser() { return MakeDesktopBrowser(); }

}  // namespace tq
