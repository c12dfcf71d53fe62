#include "settings/ConnectionFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Codepage.h"
#include "platform/Paths.h"
#include "platform/ProvisionedFile.h"
#include "settings/ConnectionFileFormat.h"
#include "settings/ConnectionFileReader.h"
#include "settings/ScrambleGenerator.h"
#include "settings/Settings.h"

namespace tq {

namespace {

using namespace connfile;

// Length in bytes of the UTF-8 character at s[i]: one for ASCII, else the lead byte and its
// continuation bytes (a broken sequence still advances, so any input ends).
size_t CharLength(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  size_t n = 1;
  while (i + n < s.size() && n < 4 && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

size_t CountChars(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += CharLength(s, i)) ++count;
  return count;
}

std::string_view FirstChars(std::string_view s, size_t maxChars) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < maxChars; ++count) i += CharLength(s, i);
  return s.substr(0, i);
}

std::string_view TrimSpaces(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

namespace connfile {

std::string JoinItems(std::string_view fileBytes) {
  // Decoded to characters first: a CP949 trail byte may be an ASCII letter or a comma-free
  // byte, and a Korean syllable must be one character (dropped whole later), not two.
  const std::string text = AnsiToUtf8(fileBytes);
  const std::string_view t = text;
  const size_t n = t.size();
  std::string joined;
  size_t i = 0;
  while (i < n) {  // until the end of the file
    // Spaces and tabs before an item are skipped.
    while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
    std::string_view item;
    if (i < n && t[i] == '"') {
      // A quoted item runs to the closing quote (or the end of the file), commas and line ends
      // inside kept; what follows the closing quote up to the delimiter is discarded.
      size_t close = t.find('"', i + 1);
      if (close == std::string_view::npos) close = n;
      item = t.substr(i + 1, close - i - 1);
      i = close < n ? close + 1 : n;
      while (i < n && t[i] != ',' && !IsLineEnd(t[i])) ++i;
    } else {
      size_t j = i;
      while (j < n && t[j] != ',' && !IsLineEnd(t[j])) ++j;
      item = t.substr(i, j - i);
      i = j;
    }
    // The delimiter belongs to no item: a comma, or one line end (CR LF, CR or LF).
    if (i < n) {
      if (t[i] == '\r' && i + 1 < n && t[i + 1] == '\n')
        i += 2;
      else
        ++i;
    }
    if (!joined.empty()) joined.push_back(',');
    joined.append(TrimSpaces(FirstChars(item, kMaxItemChars)));
  }
  return joined;
}

std::string CutField(std::string_view record, int field) {
  if (field == ModeFlag) return std::string(record.substr(0, 1));
  if (field < ServerName || field > DatabaseName) return {};
  const size_t offset = 1 + static_cast<size_t>(field - 1) * kFieldWidth;
  if (offset >= record.size()) return {};
  return std::string(TrimSpaces(record.substr(offset, kFieldWidth)));
}

}  // namespace connfile

std::string ConnectionFilePath() { return JoinPath(SystemDirectory(), kConnectionFileName); }

ProvisionedRead ReadConnectionFileBytes() {
  return ReadProvisionedFile(ConnectionFilePath(), SystemDirectory(), kMaxConnectionFileBytes);
}

std::optional<std::string> ConnectionFileRefusal() {
  const std::string path = ConnectionFilePath();
  const ProvisionedRead r = ReadConnectionFileBytes();
  const std::string remedy = "\n관리자가 tqsuite-setup 또는 tqconnfile로 연결 정보를 다시 만들어야 합니다.";
  switch (r.trust) {
    case FileTrust::kTrusted:
    case FileTrust::kMissing:
    case FileTrust::kUnreadable:
      return std::nullopt;
    case FileTrust::kOwnedByOther:
      return "연결 정보 파일을 사용할 수 없습니다: " + path + "\n이 파일은 " + r.owner + " 사용자가 만든 것입니다." +
             remedy;
    case FileTrust::kWritableByOthers:
    case FileTrust::kFolderNotSafe:
      return "연결 정보 파일을 사용할 수 없습니다: " + path + "\n다른 사용자가 바꿀 수 있는 파일입니다." + remedy;
    case FileTrust::kNotRegular:
    case FileTrust::kTooLarge:
      return "연결 정보 파일이 올바르지 않습니다: " + path + remedy;
  }
  return std::nullopt;
}

std::string ReadConnectionField(int32_t field) {
  const std::string path = ConnectionFilePath();
  // One open, checked and read through the same descriptor: nothing can be swapped in between.
  const ProvisionedRead file = ReadConnectionFileBytes();
  switch (file.trust) {
    case FileTrust::kTrusted:
      break;
    case FileTrust::kMissing:
      throw ConnectionFileError("cannot open the connection file " + path);
    case FileTrust::kNotRegular:
      throw ConnectionFileError("the connection file " + path + " is not a regular file");
    case FileTrust::kTooLarge:
      throw ConnectionFileError("the connection file " + path + " is larger than any connection record");
    case FileTrust::kOwnedByOther:
      throw ConnectionFileError("the connection file " + path + " belongs to " + file.owner);
    case FileTrust::kWritableByOthers:
    case FileTrust::kFolderNotSafe:
      throw ConnectionFileError("the connection file " + path + " can be changed by other users");
    case FileTrust::kUnreadable:
      throw ConnectionFileError("cannot read the connection file " + path);
  }
  const std::string record = DescrambleText(connfile::JoinItems(file.bytes));
  return connfile::CutField(record, field);
}

std::string DescrambleText(std::string_view scrambled) {
  if (CountChars(scrambled) > kMaxScrambledChars)
    throw ConnectionFileError("the connection file's joined text is longer than 32,767 characters");
  ScrambleGenerator gen;
  (void)gen.Reset(kGeneratorReset);
  gen.Seed(KeySeed(ConnectionKeyText()));
  std::string out;
  out.reserve(scrambled.size());
  for (size_t i = 0; i < scrambled.size();) {
    size_t len = CharLength(scrambled, i);
    int c = len == 1 ? static_cast<unsigned char>(scrambled[i]) : -1;
    i += len;
    // Anything but printable ASCII is dropped and draws no value.
    if (c < kFirstPrintable || c > kLastPrintable) continue;
    int k = static_cast<int>(gen.Next() * static_cast<float>(kPrintableCount));
    int m = c - k;
    if (m < kFirstPrintable) m += kPrintableCount;
    out.push_back(static_cast<char>(m));
  }
  return out;
}

std::string ScrambleText(std::string_view record) {
  ScrambleGenerator gen;
  (void)gen.Reset(kGeneratorReset);
  gen.Seed(KeySeed(ConnectionKeyText()));
  std::string out;
  out.reserve(record.size());
  for (size_t i = 0; i < record.size();) {
    size_t len = CharLength(record, i);
    int c = len == 1 ? static_cast<unsigned char>(record[i]) : -1;
    i += len;
    // The reader drops what is not printable ASCII without a draw; so does the writer, so the
    // draws stay in step (the configuration tool refuses such records before they get here).
    if (c < kFirstPrintable || c > kLastPrintable) continue;
    int k = static_cast<int>(gen.Next() * static_cast<float>(kPrintableCount));
    int m = c + k;
    if (m > kLastPrintable) m -= kPrintableCount;
    out.push_back(static_cast<char>(m));
  }
  return out;
}

int32_t KeySeed(std::string_view text) {
  // Codes are those of the key's characters in the ANSI code page: ASCII keeps its code, a
  // double-byte character is lead * 256 + trail. Products are taken modulo 2^32 (exact for the
  // 7-bit codes a key is made of; only a key with Korean letters would wrap, and then the
  // writer wraps the same way).
  const std::string ansi = Utf8ToAnsi(text);
  uint32_t result = 0;
  int s = 0;
  int t = 0;
  for (size_t i = 0; i < ansi.size(); ++i) {
    uint32_t a = static_cast<unsigned char>(ansi[i]);
    if (a >= 0x81 && i + 1 < ansi.size()) a = a * 256u + static_cast<unsigned char>(ansi[++i]);
    result ^= (a << s) ^ (a << t);
    s = (s + kSeedStepS) % kSeedModS;
    t = (t + kSeedStepT) % kSeedModT;
  }
  return static_cast<int32_t>(result);
}

std::string ConnectionKeyText() {
  std::string key = ReadConfValue(kConnKeyValue);
  return key.empty() ? std::string(kBuiltInKeyText) : key;
}

}  // namespace tq
