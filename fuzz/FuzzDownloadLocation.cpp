// Feeds arbitrary text to the download location's normalisation. A location it takes becomes one
// plain address: printable ASCII without blanks, http, https or file, ending in "/", taken by
// libcurl as it is, and the same when normalised again; a location with a scheme keeps it; a
// location it refuses is never half-used.
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Downloader.h"
#include "FuzzReport.h"

namespace {

using tqfuzz::Fail;

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> out = tq::NormaliseLocation(in);
  if (!out) return 0;
  const std::string& url = *out;
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f) Fail("a character that may not stand in an address", in, url);
  if (!(StartsWith(url, "http://") || StartsWith(url, "https://") || StartsWith(url, "file:///")))
    Fail("another scheme, or a file address with a host", in, url);
  if (url.back() != '/') Fail("not a folder", in, url);
  // A location that names its scheme keeps it.
  const std::string lowered = LowerAscii(in.substr(0, 8));
  for (const char* scheme : {"http://", "https://", "file://"})
    if (StartsWith(lowered, scheme) && !StartsWith(url, scheme)) Fail("the scheme changed", in, url);
  if (tq::NormaliseLocation(url) != out) Fail("normalising again changes it", in, url);
  CURLU* u = curl_url();
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) Fail("libcurl refuses it", in, url);
  return 0;
}
