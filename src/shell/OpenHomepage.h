#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

struct PlatformServices;

// The message shown when the homepage cannot be opened; the address follows after a blank line.
inline constexpr std::string_view kNoBrowserMessage =
    "사용중인 시스템에 Internet Explorer가 설치되어 있지 않습니다.\n"
    "사용중인 웹브라우저로 아래의 주소에서 직접 다운로드 받으시기 바랍니다.";

// The web address the browser is given for a stored homepage address: http and https addresses
// as they are, an address without a scheme with "http://" in front. Empty for anything else:
// another scheme (file:, javascript:, ...), an empty address, no host, or control characters.
// Whatever is returned starts with "http://" or "https://", so the browser program can never
// read it as an option.
std::optional<std::string> HomepageUrl(std::string_view address);

// Hands a call to the thread of the windows (the caller's), from another thread.
using ToUiThread = std::function<void(std::function<void()>)>;

// Opens the address in the desktop's browser (services.browser, not waited for). An address that is
// not a web address, or a browser that cannot be started, gets the message above with the
// address; the failure goes no further. A browser opener that starts and only then finds it
// cannot open the address says so later, from a thread of its own: the same message is then
// shown through `toUiThread` (nothing is shown when it is empty). The services must outlive
// every call handed on.
void OpenHomepage(PlatformServices& services, std::string_view address, ToUiThread toUiThread = {});

}  // namespace tq
