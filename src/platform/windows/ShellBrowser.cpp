// The desktop's browser on Windows: the shell opens the address with the program the user chose
// for web addresses (ShellExecuteExW, "open").
#include <windows.h>
// (after windows.h)
#include <objbase.h>
#include <shellapi.h>

#include <system_error>
#include <thread>

#include "platform/ProcessLauncher.h"
#include "platform/WebBrowser.h"
#include "platform/windows/Wide.h"

namespace tq {
namespace {

// Asks the shell to open the address and says whether it could. The shell may talk to the
// browser through COM or DDE and may take its time, so this runs on a thread of its own, in a
// single-threaded apartment as the shell expects.
bool ShellOpens(const std::wstring& url) {
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Wait for the shell's own work (not for the browser) before the apartment goes; the program
  // shows its own message when the address cannot be opened, so the shell shows none.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = url.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ::ShellExecuteExW(&info) != FALSE;
  if (SUCCEEDED(com)) ::CoUninitialize();
  return opened;
}

class ShellBrowser final : public WebBrowser {
 public:
  void Open(const std::string& url, std::function<void(bool)> ended) override {
    try {
      std::thread([url = win::Wide(url), ended = std::move(ended)] {
        const bool opened = ShellOpens(url);
        if (ended) ended(!opened);
      }).detach();
    } catch (const std::system_error& e) {
      throw StartError(std::string("cannot open the browser: ") + e.what());
    }
  }
};

}  // namespace

std::unique_ptr<WebBrowser> MakeWebBrowser() { return std::make_unique<ShellBrowser>(); }

}  // namespace tq
