#include "platform/Codepage.h"

#include <iconv.h>

#include <cerrno>

#include "platform/common/Utf8Steps.h"

namespace tq {

namespace {

// One converter per direction and thread: opening iconv costs more than converting a setting.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Runs iconv over the whole input. onBad is called at a position iconv refuses; it appends the
// replacement and returns how many input bytes to step over (at least 1).
template <typename OnBad>
std::string Convert(iconv_t cd, std::string_view in, OnBad onBad) {
  std::string out;
  out.reserve(in.size() * 2 + 8);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[1024];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ (a character that cannot be converted or a broken byte) or EINVAL (a sequence cut
    // short by the end of the input): replace and carry on after it.
    size_t skip = onBad(reinterpret_cast<const unsigned char*>(src), srcLeft, out);
    if (skip == 0 || skip > srcLeft) skip = srcLeft > 0 ? 1 : 0;
    src += skip;
    srcLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
  thread_local Converter conv("CP949", "UTF-8");
  if (!conv.ok()) return std::string(utf8);
  return Convert(conv.get(), utf8, [](const unsigned char* p, size_t n, std::string& out) -> size_t {
    out.push_back('?');
    size_t len = utf8::SequenceLength(p, n);
    return len ? len : 1;
  });
}

std::string AnsiToUtf8(std::string_view ansi) {
  thread_local Converter conv("UTF-8", "CP949");
  if (!conv.ok()) return std::string(ansi);
  return Convert(conv.get(), ansi, [](const unsigned char*, size_t, std::string& out) -> size_t {
    out.append("\xEF\xBF\xBD");  // U+FFFD
    return 1;
  });
}

}  // namespace tq
