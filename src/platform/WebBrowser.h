#pragma once
#include <memory>
#include <string>

namespace tq {

// The desktop's own browser choice. Open is given web addresses only (the caller checks them)
// and never waits for the browser.
class WebBrowser {
 public:
  virtual ~WebBrowser() = default;
  // Throws StartError when no browser can be started.
  virtual void Open(const std::string& url) = 0;
};

std::unique_ptr<WebBrowser> MakeWebBrowser();

}  // namespace tq
