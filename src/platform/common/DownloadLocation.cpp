// Download locations made usable: what an administrator types as REG_HTTPLOC (a path with blanks,
// Korean folder names, a Korean host name) becomes one plain address for a folder. The platform
// gives the folder paths, the file hosts and the last check (common/LocationParts.h).
#include <algorithm>

#include "platform/Downloader.h"
#include "platform/common/LocationParts.h"

namespace tq {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Percent-encodes what may not stand in this part of an address as it is. `keep` are the
// characters the part may hold besides the unreserved ones and the sub-delimiters. An existing
// escape (% and two hex digits) is kept, so a location that is already encoded stays as it is.
std::string Encode(std::string_view text, std::string_view keep) {
  return location::PercentEncode(text, std::string(keep) + "!$&'()*+,;=", true);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

bool IsAsciiAddress(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

std::string location::PercentEncode(std::string_view text, std::string_view keep, bool keepEscapes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (keepEscapes && c == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out += text.substr(i, 3);
      i += 2;
    } else if (IsUnreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> NormaliseLocation(std::string_view location) {
  const char* ws = " \t\r\n";
  const size_t b = location.find_first_not_of(ws);
  if (b == std::string_view::npos) return std::nullopt;
  location = location.substr(b, location.find_last_not_of(ws) - b + 1);
  if (location.find('\0') != std::string_view::npos) return std::nullopt;

  std::string scheme, authority, path;
  const size_t sep = location.find("://");
  if (sep == std::string_view::npos) {
    // A plain folder path (a share mounted on the workstation, or named as the platform names one).
    std::optional<location::FolderAddress> folder = location::AddressOfFolder(location);
    if (!folder) return std::nullopt;
    scheme = "file";
    authority = folder->host;
    path = folder->path;
  } else {
    scheme = Lower(location.substr(0, sep));
    if (scheme != "http" && scheme != "https" && scheme != "file") return std::nullopt;
    std::string_view rest = location.substr(sep + 3);
    const size_t slash = rest.find('/');
    authority = std::string(rest.substr(0, slash));
    path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  }

  // The user part (before the last '@') is encoded; the host and port must be a host name (any
  // script: it is converted below), an IPv4 or a bracketed IPv6 address.
  const size_t at = authority.rfind('@');
  std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  std::string user = at == std::string::npos ? std::string() : Encode(authority.substr(0, at), ":") + "@";
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f ||
        std::string_view("\"#%/<>?@\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
      return std::nullopt;
  if (scheme == "file") {
    // This machine's files (no host, or "localhost"), and on a platform that reaches shares by
    // their server's name, those.
    if (Lower(host) == "localhost") host.clear();
    if (!user.empty() || !(host.empty() || location::FileHostAllowed(host))) return std::nullopt;
  } else if (host.empty()) {
    return std::nullopt;
  }
  const bool asciiHost = IsAsciiAddress(host) || host.empty();

  std::string url = scheme + "://" + user + host + Encode(path, ":@/");
  if (url.back() != '/') url += '/';
  std::string checked = location::CheckAddress(url, asciiHost);
  // What comes back must still be one plain address for a folder, or it is of no use.
  if (checked.empty() || !IsAsciiAddress(checked) || checked.back() != '/') return std::nullopt;
  if (scheme != "file") {
    // A host of characters the ASCII form drops (such as U+034F) comes back as no host at all.
    const size_t start = scheme.size() + 3;
    const size_t end = checked.find('/', start);
    const std::string authority = checked.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    const std::string_view hostAndPort =
        at == std::string::npos ? std::string_view(authority) : std::string_view(authority).substr(at + 1);
    if (hostAndPort.empty() || hostAndPort.front() == ':') return std::nullopt;
  }
  return checked;
}

}  // namespace tq
