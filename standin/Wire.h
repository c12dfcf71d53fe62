#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Byte-level helpers for the TDS stream: little-endian readers and writers, and the three text
// encodings the wire uses (UTF-16LE for SQL text, names and NVARCHAR; CP949 for VARCHAR in the
// Korean collation; UTF-8 inside the stand-in and in SQLite).
namespace tq::standin {

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  explicit Reader(const std::vector<uint8_t>& v) : p_(v.data()), n_(v.size()) {}

  size_t Pos() const { return pos_; }
  size_t Left() const { return n_ - pos_; }
  bool AtEnd() const { return pos_ >= n_; }
  void Seek(size_t pos) {
    if (pos > n_) throw ProtocolError("seek past the end of a message");
    pos_ = pos;
  }
  void Skip(size_t k) { Need(k), pos_ += k; }
  uint8_t U8() { return Need(1), p_[pos_++]; }
  uint16_t U16() {
    Need(2);
    uint16_t v = uint16_t(p_[pos_] | (p_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (uint32_t(U16()) << 16);
  }
  uint64_t U64() {
    uint64_t lo = U32();
    return lo | (uint64_t(U32()) << 32);
  }
  const uint8_t* Bytes(size_t k) {
    Need(k);
    const uint8_t* r = p_ + pos_;
    pos_ += k;
    return r;
  }
  const uint8_t* Data() const { return p_; }

 private:
  void Need(size_t k) const {
    if (k > n_ - pos_) throw ProtocolError("message ends early");
  }
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

class Writer {
 public:
  std::vector<uint8_t> bytes;

  size_t Size() const { return bytes.size(); }
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) { U8(uint8_t(v)), U8(uint8_t(v >> 8)); }
  void U32(uint32_t v) { U16(uint16_t(v)), U16(uint16_t(v >> 16)); }
  void U64(uint64_t v) { U32(uint32_t(v)), U32(uint32_t(v >> 32)); }
  void U16Be(uint16_t v) { U8(uint8_t(v >> 8)), U8(uint8_t(v)); }
  void U32Be(uint32_t v) { U16Be(uint16_t(v >> 16)), U16Be(uint16_t(v)); }
  void Raw(const void* p, size_t k) {
    auto b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + k);
  }
  void Raw(const std::string& s) { Raw(s.data(), s.size()); }
  void PatchU16(size_t at, uint16_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
  }
  // B_VARCHAR: a one-byte count of UTF-16 units, then the units.
  void BVarChar(std::string_view utf8);
  // US_VARCHAR: a two-byte count of UTF-16 units, then the units.
  void UsVarChar(std::string_view utf8);
};

// UTF-16LE bytes <-> UTF-8. Broken surrogates become U+FFFD.
std::string Utf16ToUtf8(const uint8_t* data, size_t byteCount);
std::string Utf8ToUtf16(std::string_view utf8);  // UTF-16LE bytes
size_t Utf16Units(std::string_view utf8);

// CP949 <-> UTF-8 through iconv. A character CP949 cannot hold becomes "?"; broken CP949 bytes
// become U+FFFD.
std::string Utf8ToCp949(std::string_view utf8);
std::string Cp949ToUtf8(std::string_view cp949);

}  // namespace tq::standin
