#include "shell/OpenHomepage.h"

#include <algorithm>
#include <cctype>

#include "platform/MessageBoxService.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessLauncher.h"
#include "platform/WebBrowser.h"

namespace tq {

namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The scheme of an address written with one ("mailto:x", "HTTP://host"), or empty when the
// address starts with a host. "host:8080/path" is a host with a port, not a scheme "host".
std::string_view SchemeOf(std::string_view address) {
  if (address.empty() || !IsAsciiAlpha(address[0])) return {};
  size_t i = 1;
  while (i < address.size() && (IsAsciiAlpha(address[i]) || IsAsciiDigit(address[i]) || address[i] == '+' ||
                                address[i] == '-' || address[i] == '.'))
    ++i;
  // The run of scheme characters must end at a colon, or the address starts with a host.
  if (i >= address.size() || address[i] != ':') return {};
  size_t j = i + 1;
  while (j < address.size() && IsAsciiDigit(address[j])) ++j;
  // "host:8080/path" has i=4 and j=9, and address[9] is '/', so it is a port. "mailto:x" has no
  // digits after the colon (j==i+1), so its scheme is "mailto".
  bool looksLikePort =
      j > i + 1 && (j == address.size() || address[j] == '/' || address[j] == '?' || address[j] == '#');
  if (looksLikePort) return {};
  return address.substr(0, i);
}

}  // namespace

std::optional<std::string> HomepageUrl(std::string_view address) {
  if (address.empty()) return std::nullopt;
  for (char c : address) {
    unsigned char u = static_cast<unsigned char>(c);
    // Any byte below 0x20 or DEL rejects the whole address.
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  std::string url;
  std::string_view scheme = SchemeOf(address);
  if (scheme.empty()) {
    // Something like "//host" or ":x" is no host name either.
    if (address[0] == '/' || address[0] == ':' || address[0] == '-') return std::nullopt;
    url = "http://" + std::string(address);
  } else if (EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https")) {
    url = std::string(address);
  } else {
    return std::nullopt;
  }
  // A web address needs a host after "scheme://".
  size_t sep = url.find("://");
  if (sep == std::string::npos) return std::nullopt;
  size_t hostStart = sep + 3;
  if (hostStart >= url.size() || url[hostStart] == '/' || url[hostStart] == '?' || url[hostStart] == '#' ||
      url[hostStart] == ' ')
    return std::nullopt;
  return url;
}

namespace {

void ShowNoBrowserMessage(MessageBoxService* messages, std::string_view address) {
  if (!messages) return;
  std::string text(kNoBrowserMessage);
  text += "\n\n";
  text += address;
  messages->Show(text, "", MsgIcon::Critical, MsgButtons::Ok, MsgAnswer::Ok);
}

}  // namespace

void OpenHomepage(PlatformServices& services, std::string_view address, ToUiThread toUiThread) {
  std::optional<std::string> url = HomepageUrl(address);
  bool opened = false;
  if (url && services.browser) {
    std::function<void(bool)> ended;
    if (toUiThread) {
      // The address is copied because the callback may run after the caller's string_view has
      // gone.
      ended = [toUiThread, messages = services.messages.get(), shown = std::string(address)](bool cannotOpen) {
        if (cannotOpen) toUiThread([messages, shown] { ShowNoBrowserMessage(messages, shown); });
      };
    }
    try {
      services.browser->Open(*url, std::move(ended));
      opened = true;
    } catch (const StartError&) {
      opened = false;
    }
  }
  if (!opened) ShowNoBrowserMessage(services.messages.get(), address);
}

}  // namespace tq
