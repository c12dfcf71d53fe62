#include "platform/linux/DesktopBrowser.h"

#include "platform/linux/Spawn.h"

namespace tq {
namespace {

// xdg-open's exit codes for an address it cannot open: 3, no program for it was found; 4, the
// program it found failed to open it.
bool CannotOpen(int exitCode) { return exitCode == 3 || exitCode == 4; }

class DesktopBrowser final : public WebBrowser {
 public:
  explicit DesktopBrowser(std::string program) : program_(std::move(program)) {}
  void Open(const std::string& url, std::function<void(bool)> ended) override {
    std::function<void(int)> onExit;
    if (ended) onExit = [ended = std::move(ended)](int code) { ended(CannotOpen(code)); };
    SpawnDetached({program_, url}, std::move(onExit));
  }

 private:
  std::string program_;
};

}  // namespace

std::unique_ptr<WebBrowser> MakeDesktopBrowser(std::string program) {
  return std::make_unique<DesktopBrowser>(std::move(program));
}

std::unique_ptr<WebBrowser> MakeWebBrowser() { return MakeDesktopBrowser(); }

}  // namespace tq
