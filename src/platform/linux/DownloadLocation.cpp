// Download locations on Linux (common/LocationParts.h): folders are paths of this machine, file://
// addresses name no other host, and libcurl has the last word on an address.
#include <curl/curl.h>
#include <locale.h>

#include <filesystem>
#include <mutex>

#include "platform/common/LocationParts.h"

namespace tq::location {
namespace {

// libcurl turns a host name into its ASCII form through the C library's idea of the character
// set: the program's locale may be anything (or "C", where Hangul is no text at all), so the
// conversion runs under the UTF-8 locale the location's text is written in, for this thread only.
class Utf8LocaleHere {
 public:
  Utf8LocaleHere() {
    static locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8LocaleHere() {
    if (previous_) uselocale(previous_);
  }
  Utf8LocaleHere(const Utf8LocaleHere&) = delete;
  Utf8LocaleHere& operator=(const Utf8LocaleHere&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

void CurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<FolderAddress> AddressOfFolder(std::string_view typed) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(std::string(typed)), ec);
  if (ec) return std::nullopt;
  return FolderAddress{"", folder.lexically_normal().string()};
}

// A file:// address with a host would be another machine's file system, which libcurl cannot read.
bool FileHostAllowed(std::string_view) { return false; }

// The address when libcurl takes it (as written when its host is ASCII, else as libcurl writes it
// with the host in its ASCII form); empty when libcurl refuses it.
std::string CheckAddress(const std::string& url, bool asciiHost) {
  CurlOnce();
  std::string out;
  CURLU* u = curl_url();
  if (!u) return out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    if (asciiHost) {
      out = url;
    } else {
      char* text = nullptr;
      Utf8LocaleHere utf8;
      if (curl_url_get(u, CURLUPART_URL, &text, CURLU_PUNYCODE) == CURLUE_OK && text) out = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace tq::location
