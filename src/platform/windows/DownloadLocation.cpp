// Download locations on Windows (common/LocationParts.h): a folder is a drive path or a UNC share
// (\\server\share\...), a file:// address may name a share's server, and the address is checked
// here as WinHTTP will take it, a non-ASCII host name in its ASCII (IDN) form.
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "platform/Paths.h"
#include "platform/common/LocationParts.h"
#include "platform/windows/Wide.h"

namespace tq::location {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A port as written after the host: 1 to 65535 (WinHTTP would take 0 for the scheme's own port).
bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
  const int port = std::stoi(std::string(text));
  return port >= 1 && port <= 65535;
}

// A bracketed IPv6 address: hex digits, colons and (for an embedded IPv4 address) dots.
bool IsIpv6Literal(std::string_view text) {
  if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  return std::count(inner.begin(), inner.end(), ':') >= 2 &&
         std::all_of(inner.begin(), inner.end(), [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
}

// The ASCII form of a host name (IDNA); empty when it has none.
std::string AsciiHost(const std::string& host) {
  const std::wstring wide = win::Wide(host);
  const int n = ::IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (::IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), out.data(), n) != n) return {};
  return win::Utf8(out);
}

}  // namespace

std::optional<FolderAddress> AddressOfFolder(std::string_view typed) {
  std::string text(typed);
  std::replace(text.begin(), text.end(), '/', '\\');
  // Device and long-path forms (\\?\, \\.\) are no folder an administrator types.
  if (text.rfind("\\\\?\\", 0) == 0 || text.rfind("\\\\.\\", 0) == 0) return std::nullopt;
  if (text.rfind("\\\\", 0) == 0) {
    // A share: \\server\share\folder. The server is the address's host.
    const size_t end = text.find('\\', 2);
    if (end == std::string::npos || end == 2) return std::nullopt;
    std::string path = Utf8Path(NativePath(text.substr(end)).lexically_normal());
    std::replace(path.begin(), path.end(), '\\', '/');
    return FolderAddress{text.substr(2, end - 2), path};
  }
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(NativePath(text), ec);
  if (ec) return std::nullopt;
  std::string path = Utf8Path(folder.lexically_normal());
  if (path.rfind("\\\\", 0) == 0) return AddressOfFolder(path);  // relative to a folder on a share
  std::replace(path.begin(), path.end(), '\\', '/');
  return FolderAddress{"", "/" + path};
}

// A file:// address with a host is a share on that server (\\server\share\...).
bool FileHostAllowed(std::string_view) { return true; }

std::string CheckAddress(const std::string& url, bool asciiHost) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return {};
  const size_t authorityStart = sep + 3;
  const size_t slash = url.find('/', authorityStart);
  if (slash == std::string::npos) return {};
  const std::string authority = url.substr(authorityStart, slash - authorityStart);
  const size_t at = authority.rfind('@');
  const std::string user = at == std::string::npos ? std::string() : authority.substr(0, at + 1);
  std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);

  std::string host = hostPort, port;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string::npos) return {};
    host = hostPort.substr(0, close + 1);
    const std::string rest = hostPort.substr(close + 1);
    if (!IsIpv6Literal(host) || (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1))))) return {};
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const size_t colon = hostPort.find(':');
    if (colon != std::string::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
      if (!IsPort(port)) return {};
    }
    if (host.find_first_of("[]:") != std::string::npos) return {};
    if (!asciiHost) {
      host = AsciiHost(host);
      if (host.empty()) return {};
    }
    // What IDNA gives back must still be a plain host name.
    for (unsigned char c : host)
      if (c <= 0x20 || c >= 0x7f) return {};
  }
  if (host.empty() && url.compare(0, 5, "file:") != 0) return {};
  return url.substr(0, authorityStart) + user + host + (port.empty() ? "" : ":" + port) + url.substr(slash);
}

}  // namespace tq::location
