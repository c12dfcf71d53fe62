#pragma once
// How a download server misbehaves for one file, and the word that names it in the sidecar file
// of a served folder (FolderUpdateServer, DownloadServer). Plain C++: the Windows tests write these
// words for the Linux-side server.
#include <optional>
#include <string>
#include <string_view>

// Endless: a body without a length that never ends. Drip: the whole body with its length, one
// byte every 200 ms. CutShort: the whole length promised, half the body sent, the connection
// dropped. Moved: a redirect (302) to NAME.moved beside it.
enum class DownloadFault { None, NotFound, ServerError, CutShort, Endless, Drip, Moved };

inline constexpr std::pair<DownloadFault, std::string_view> kFaultWords[] = {
    {DownloadFault::NotFound, "404"},    {DownloadFault::ServerError, "500"}, {DownloadFault::CutShort, "cut-short"},
    {DownloadFault::Endless, "endless"}, {DownloadFault::Drip, "drip"},       {DownloadFault::Moved, "moved"},
};

inline std::string_view FaultWord(DownloadFault fault) {
  for (const auto& [f, word] : kFaultWords)
    if (f == fault) return word;
  return "none";
}

inline DownloadFault FaultOfWord(std::string_view word) {
  while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' ')) word.remove_suffix(1);
  for (const auto& [f, w] : kFaultWords)
    if (w == word) return f;
  return DownloadFault::None;
}

// The sidecar file beside NAME that holds its fault, and the log of the requests a test folder
// was asked (one line per request: the status, a blank, the path under the test folder).
inline std::string FaultFileName(const std::string& name) { return "." + name + ".fault"; }
inline constexpr const char* kRequestLog = ".requests";
// In the served root: the port that accepts and never answers, and one line per connection it took.
inline constexpr const char* kSilentPortFile = ".silent-port";
inline constexpr const char* kSilentAcceptsFile = ".silent-accepts";
// In the served root: the port of an https server whose certificate nobody vouches for.
inline constexpr const char* kUntrustedHttpsPortFile = ".untrusted-https-port";
