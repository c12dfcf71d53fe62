#pragma once
// What NormaliseLocation (common/DownloadLocation.cpp) asks of the platform: how a plain folder
// path becomes a file:// address, which hosts a file:// address may name, and the last word on
// an address (the transfer's own parser, and the ASCII form of a non-ASCII host name).
#include <optional>
#include <string>
#include <string_view>

namespace tq::location {

// Percent-encodes all but RFC 3986's unreserved characters and those in `keep`; with keepEscapes
// an existing escape (% and two hex digits) stays as it is.
std::string PercentEncode(std::string_view text, std::string_view keep, bool keepEscapes);

// The host and the path (with "/" separators, from the root, not yet percent-encoded) of the
// file:// address of a plain folder as typed; nullopt when it is no folder path.
struct FolderAddress {
  std::string host;
  std::string path;
};
std::optional<FolderAddress> AddressOfFolder(std::string_view typed);

// Whether a file:// address may name this host ("localhost" is taken as none before).
bool FileHostAllowed(std::string_view host);

// The address as this platform's transfer takes it, a non-ASCII host in its ASCII (IDN) form;
// empty when it is refused.
std::string CheckAddress(const std::string& url, bool asciiHost);

}  // namespace tq::location
