#pragma once
#include <functional>
#include <memory>
#include <string>

namespace tq {

// The desktop's own browser choice. Open is given web addresses only (the caller checks them)
// and never waits for the browser.
class WebBrowser {
 public:
  virtual ~WebBrowser() = default;
  // Throws StartError when no browser can be started. A browser opener that starts and then
  // finds it cannot open the address (no program for it, or the action failed) says so later:
  // `ended` is called once when the opener has ended, on a thread of its own, with true in that
  // case and false otherwise. It may come long after (an opener can run as long as the browser).
  virtual void Open(const std::string& url, std::function<void(bool cannotOpen)> ended = {}) = 0;
};

std::unique_ptr<WebBrowser> MakeWebBrowser();

}  // namespace tq
