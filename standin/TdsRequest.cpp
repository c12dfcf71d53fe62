#include "TdsRequest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

namespace tq::standin {

namespace {

SqlError StreamError() {
  return SqlError{4002, 16, 1, "The incoming tabular data stream (TDS) protocol stream is incorrect."};
}

// Runs a reader; a message that ends early or points outside itself becomes the server's
// stream error, so the session answers it instead of dropping the client.
template <class F>
auto ReadRequest(F&& read) {
  try {
    return read();
  } catch (const RequestError&) {
    throw;
  } catch (const ProtocolError&) {
    throw RequestError(StreamError());
  }
}

// UTF-16LE text of `byteCount` bytes at the reader's position. The count comes in as a value,
// never as a call on the same reader beside r.Bytes(): the order in which a call's arguments are
// evaluated is unspecified, and a reader that advanced first would see no bytes left.
std::string ReadUtf16(Reader& r, size_t byteCount) {
  const uint8_t* p = r.Bytes(byteCount);
  return Utf16ToUtf8(p, byteCount);
}

int ProcIdByName(std::string name) {
  static const std::map<std::string, int> ids = {
      {"sp_cursor", 1},         {"sp_cursoropen", 2},      {"sp_cursorprepare", 3}, {"sp_cursorexecute", 4},
      {"sp_cursorprepexec", 5}, {"sp_cursorunprepare", 6}, {"sp_cursorfetch", 7},   {"sp_cursoroption", 8},
      {"sp_cursorclose", 9},    {"sp_executesql", 10},     {"sp_prepare", 11},      {"sp_execute", 12},
      {"sp_prepexec", 13},      {"sp_prepexecrpc", 14},    {"sp_unprepare", 15}};
  for (auto& c : name) c = char(std::tolower(uint8_t(c)));
  if (auto p = name.rfind('.'); p != std::string::npos) name = name.substr(p + 1);
  auto it = ids.find(name);
  return it == ids.end() ? 0 : it->second;
}

// The parameter a value belongs to, for the error that refuses it.
struct ParamAt {
  size_t ordinal;  // 1-based within its call
  const std::string& name;

  std::string Prefix() const {
    return "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect. "
           "Parameter " +
           std::to_string(ordinal) + " (\"" + name + "\"): ";
  }
  std::string TypeText(uint8_t type) const {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", type);
    return hex;
  }
  [[noreturn]] void BadLength(uint8_t type) const {
    throw RequestError(SqlError{
        8016, 16, 1, Prefix() + "Data type " + TypeText(type) + " has an invalid data length or metadata length."});
  }
  [[noreturn]] void BadValue(const char* typeName) const {
    throw RequestError(SqlError{8023, 16, 1,
                                Prefix() + "The supplied value is not a valid instance of data type " + typeName +
                                    ". Check the source data for invalid values."});
  }
  [[noreturn]] void UnknownType(uint8_t type) const {
    throw RequestError(SqlError{8009, 16, 1, Prefix() + "Data type " + TypeText(type) + " is unknown."});
  }
};

// Little-endian two's complement of 1 to 8 bytes. Callers pass only the lengths their type
// allows; anything else is refused here too rather than shifted past 64 bits or read before `p`.
int64_t LeSigned(const uint8_t* p, size_t n) {
  if (n == 0 || n > 8) throw ProtocolError("an integer of " + std::to_string(n) + " bytes");
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  if (n < 8 && (p[n - 1] & 0x80)) v |= ~uint64_t(0) << (8 * n);
  return int64_t(v);
}

// The DATETIME range: 1753-01-01 to 9999-12-31 in days since 1900-01-01, and a day in 1/300 s.
constexpr int32_t kFirstDateTimeDay = -53690, kLastDateTimeDay = 2958463;
constexpr uint32_t kTicksPerDay = 24u * 3600u * 300u;

// A value of a fixed-length type, or of its nullable form, whose length `n` is one the type
// allows (the caller checked it).
Value DecodeFixed(uint8_t type, const uint8_t* p, size_t n, const ParamAt& at) {
  switch (type) {
    case 0x30:
    case 0x32:
    case 0x68:  // tinyint (unsigned), bit
      return Value::MakeInt(p[0]);
    case 0x34:
    case 0x38:
    case 0x7F:
    case 0x26:
      return n == 1 ? Value::MakeInt(p[0]) : Value::MakeInt(LeSigned(p, n));
    case 0x3B:
    case 0x3E:
    case 0x6D: {
      if (n == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return Value::MakeReal(f);
      }
      double d;
      std::memcpy(&d, p, 8);
      return Value::MakeReal(d);
    }
    case 0x3C:
    case 0x7A:
    case 0x6E: {  // money: 1/10000 units, the 8-byte form high half first
      int64_t v =
          n == 4 ? LeSigned(p, 4) : int64_t((uint64_t(uint32_t(LeSigned(p, 4))) << 32) | uint32_t(LeSigned(p + 4, 4)));
      return Value::MakeReal(double(v) / 10000.0);
    }
    case 0x3D:
    case 0x3A:
    case 0x6F: {
      if (n == 4) {  // smalldatetime: days since 1900-01-01 (unsigned), minutes
        int32_t days = int32_t(p[0] | (p[1] << 8));
        uint32_t mins = uint32_t(p[2] | (p[3] << 8));
        if (mins >= 24 * 60) at.BadValue("smalldatetime");
        return Value::MakeText(FormatDateTime(days, mins * 60 * 300));
      }
      int32_t days = int32_t(LeSigned(p, 4));
      uint32_t ticks = uint32_t(LeSigned(p + 4, 4));
      if (days < kFirstDateTimeDay || days > kLastDateTimeDay || ticks >= kTicksPerDay) at.BadValue("datetime");
      return Value::MakeText(FormatDateTime(days, ticks));
    }
    default:
      return Value::MakeNull();
  }
}

// Days since 0001-01-01 (the DATE types) -> days since 1900-01-01; the last day is 9999-12-31.
constexpr int32_t kDays0001To1900 = 693595, kLastDate = 3652058;

bool IsUnicode(uint8_t type) { return type == 0xE7 || type == 0xEF || type == 0x63; }

Value ReadPlp(Reader& r, uint8_t type, const ParamAt& at) {
  constexpr uint64_t kNull = ~uint64_t(0), kUnknownLength = ~uint64_t(0) - 1;
  uint64_t total = r.U64();
  if (total == kNull) return Value::MakeNull();
  std::string data;
  for (;;) {
    uint32_t chunk = r.U32();
    if (chunk == 0) break;
    const uint8_t* p = r.Bytes(chunk);
    data.append(reinterpret_cast<const char*>(p), chunk);
  }
  if ((total != kUnknownLength && total != data.size()) || (IsUnicode(type) && data.size() % 2 != 0))
    at.BadLength(type);
  if (IsUnicode(type)) return Value::MakeText(Utf16ToUtf8(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  if (type == 0xA7 || type == 0xAF) return Value::MakeText(Cp949ToUtf8(data));
  return Value::MakeBlob(data);
}

// The type of a parameter, its type-specific header and its value.
Value ReadTypedValue(Reader& r, const ParamAt& at) {
  uint8_t type = r.U8();
  switch (type) {
    case 0x1F:
      return Value::MakeNull();
    case 0x30:
    case 0x32:
      return DecodeFixed(type, r.Bytes(1), 1, at);
    case 0x34:
      return DecodeFixed(type, r.Bytes(2), 2, at);
    case 0x38:
    case 0x3A:
    case 0x3B:
    case 0x7A:
      return DecodeFixed(type, r.Bytes(4), 4, at);
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x7F:
      return DecodeFixed(type, r.Bytes(8), 8, at);
    case 0x26:    // intn: 1, 2, 4, 8
    case 0x68:    // bitn: 1
    case 0x6D:    // fltn: 4, 8
    case 0x6E:    // moneyn: 4, 8
    case 0x6F: {  // datetimn: 4, 8
      uint8_t size = r.U8();
      bool sizeOk = type == 0x26   ? size == 1 || size == 2 || size == 4 || size == 8
                    : type == 0x68 ? size == 1
                                   : size == 4 || size == 8;
      uint8_t len = r.U8();
      // The value has the declared size, or none at all for NULL.
      if (!sizeOk || (len != 0 && len != size)) at.BadLength(type);
      if (len == 0) return Value::MakeNull();
      return DecodeFixed(type, r.Bytes(len), len, at);
    }
    case 0x24: {  // uniqueidentifier
      uint8_t size = r.U8();
      uint8_t len = r.U8();
      if (size != 16 || (len != 0 && len != 16)) at.BadLength(type);
      if (len == 0) return Value::MakeNull();
      const uint8_t* p = r.Bytes(len);
      char buf[48];
      std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", p[3], p[2],
                    p[1], p[0], p[5], p[4], p[7], p[6], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
      return Value::MakeText(buf);
    }
    case 0x6A:
    case 0x6C: {  // decimal, numeric: a sign byte, then 4, 8, 12 or 16 bytes of magnitude
      uint8_t size = r.U8();
      uint8_t precision = r.U8();
      uint8_t scale = r.U8();
      uint8_t len = r.U8();
      auto legal = [](uint8_t n) { return n == 5 || n == 9 || n == 13 || n == 17; };
      if (!legal(size) || (len != 0 && (!legal(len) || len > size))) at.BadLength(type);
      if (precision < 1 || precision > 38 || scale > precision) at.BadValue(type == 0x6A ? "decimal" : "numeric");
      if (len == 0) return Value::MakeNull();
      const uint8_t* p = r.Bytes(len);
      double mag = 0;
      for (int i = len - 1; i >= 1; --i) mag = mag * 256 + p[i];
      for (int i = 0; i < scale; ++i) mag /= 10;
      if (scale == 0 && mag < 9e15) return Value::MakeInt(int64_t(p[0] ? mag : -mag));
      return Value::MakeReal(p[0] ? mag : -mag);
    }
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B: {  // date, time, datetime2, datetimeoffset
      uint8_t scale = type == 0x28 ? 0 : r.U8();
      uint8_t len = r.U8();
      if (scale > 7) at.BadLength(type);
      size_t timeLen = type == 0x28 ? 0 : (scale <= 2 ? 3 : scale <= 4 ? 4 : 5);
      size_t dateLen = type == 0x29 ? 0 : 3, offsetLen = type == 0x2B ? 2 : 0;
      if (len != 0 && len != timeLen + dateLen + offsetLen) at.BadLength(type);
      if (len == 0) return Value::MakeNull();
      const uint8_t* p = r.Bytes(len);
      uint64_t t = 0;
      for (size_t i = 0; i < timeLen; ++i) t |= uint64_t(p[i]) << (8 * i);
      uint64_t unitsPerDay = 86400;
      for (int i = 0; i < scale; ++i) unitsPerDay *= 10;
      const char* names[] = {"date", "time", "datetime2", "datetimeoffset"};
      if (t >= unitsPerDay) at.BadValue(names[type - 0x28]);
      double secs = double(t);
      for (int i = 0; i < scale; ++i) secs /= 10;
      int32_t days = 0;
      if (dateLen) {
        int32_t d = int32_t(p[timeLen] | (p[timeLen + 1] << 8) | (p[timeLen + 2] << 16));
        if (d > kLastDate) at.BadValue(names[type - 0x28]);
        days = d - kDays0001To1900;
      }
      std::string text = FormatDateTime(days, std::min(uint32_t(secs * 300 + 0.5), kTicksPerDay - 1));
      if (type == 0x28) text = text.substr(0, 10);
      if (type == 0x29) text = text.substr(11);
      return Value::MakeText(text);
    }
    case 0xA5:
    case 0xAD:
    case 0xA7:
    case 0xAF:
    case 0xE7:
    case 0xEF: {  // varbinary, binary, varchar, char, nvarchar, nchar
      uint16_t maxLen = r.U16();
      if (type == 0xA7 || type == 0xAF || type == 0xE7 || type == 0xEF) r.Skip(5);
      bool varying = type == 0xA5 || type == 0xA7 || type == 0xE7;
      if (maxLen == 0xFFFF && varying) return ReadPlp(r, type, at);
      if (maxLen > 8000) at.BadLength(type);
      uint16_t len = r.U16();
      if (len == 0xFFFF) return Value::MakeNull();
      if (len > maxLen || (IsUnicode(type) && len % 2 != 0)) at.BadLength(type);
      if (IsUnicode(type)) return Value::MakeText(ReadUtf16(r, len));
      const uint8_t* p = r.Bytes(len);
      std::string raw(reinterpret_cast<const char*>(p), len);
      if (type == 0xA7 || type == 0xAF) return Value::MakeText(Cp949ToUtf8(raw));
      return Value::MakeBlob(raw);
    }
    case 0x22:
    case 0x23:
    case 0x63: {  // image, text, ntext
      uint32_t maxLen = r.U32();
      if (type != 0x22) r.Skip(5);
      uint32_t len = r.U32();
      if (len == 0xFFFFFFFF) return Value::MakeNull();
      if (len > maxLen || (IsUnicode(type) && len % 2 != 0)) at.BadLength(type);
      if (IsUnicode(type)) return Value::MakeText(ReadUtf16(r, len));
      const uint8_t* p = r.Bytes(len);
      std::string raw(reinterpret_cast<const char*>(p), len);
      return type == 0x23 ? Value::MakeText(Cp949ToUtf8(raw)) : Value::MakeBlob(raw);
    }
    default:
      at.UnknownType(type);
  }
}

// LOGIN7 keeps its texts elsewhere in the message: a two-byte offset and a count of UTF-16
// units at `at`.
std::string LoginString(const uint8_t* data, size_t size, size_t at, bool scrambled) {
  Reader h(data, size);
  h.Seek(at);
  uint16_t off = h.U16();
  uint16_t units = h.U16();
  h.Seek(off);
  const uint8_t* p = h.Bytes(size_t(units) * 2);
  std::vector<uint8_t> b(p, p + size_t(units) * 2);
  if (scrambled)
    for (auto& c : b) {
      uint8_t x = c ^ 0xA5;
      c = uint8_t((x << 4) | (x >> 4));
    }
  return Utf16ToUtf8(b.data(), b.size());
}

}  // namespace

LoginRequest ReadLogin(const uint8_t* data, size_t size) {
  Reader r(data, size);
  LoginRequest login;
  r.U32();  // the length, which the packets already gave
  login.tdsVersion = r.U32();
  login.packetSize = r.U32();
  login.user = LoginString(data, size, 40, false);
  login.password = LoginString(data, size, 44, true);
  login.database = LoginString(data, size, 68, false);
  return login;
}

void SkipAllHeaders(Reader& r, int tds) {
  if (tds < 0x72 || r.Left() < 4) return;
  size_t start = r.Pos();
  uint32_t total = r.U32();
  if (total < 4 || total > r.Left() + 4) throw ProtocolError("bad ALL_HEADERS");
  r.Seek(start + total);
}

std::string ReadSqlBatch(const uint8_t* data, size_t size, int tds) {
  return ReadRequest([&] {
    Reader r(data, size);
    SkipAllHeaders(r, tds);
    size_t textBytes = r.Left();
    return ReadUtf16(r, textBytes);
  });
}

TransactionRequest ReadTransactionRequest(const uint8_t* data, size_t size, int tds) {
  return ReadRequest([&] {
    Reader r(data, size);
    SkipAllHeaders(r, tds);
    TransactionRequest request;
    request.type = r.U16();
    if (request.type == kTmCommit || request.type == kTmRollback) {
      // The transaction's name (B_VARCHAR), then the flag that begins the next one; a client
      // may stop before either.
      if (!r.AtEnd()) {
        uint8_t nameUnits = r.U8();
        r.Skip(size_t(nameUnits) * 2);
      }
      request.beginNext = !r.AtEnd() && (r.U8() & 0x01);
    }
    return request;
  });
}

std::vector<RpcCall> ReadRpcRequest(const uint8_t* data, size_t size, int tds) {
  return ReadRequest([&] {
    Reader r(data, size);
    SkipAllHeaders(r, tds);
    std::vector<RpcCall> calls;
    const uint8_t separator = tds >= 0x72 ? 0xFF : 0x80;
    while (!r.AtEnd()) {
      RpcCall call;
      uint16_t nameUnits = r.U16();
      if (nameUnits == 0xFFFF) {
        call.proc = r.U16();
      } else {
        call.procName = ReadUtf16(r, size_t(nameUnits) * 2);
        call.proc = ProcIdByName(call.procName);
      }
      r.U16();  // option flags
      while (!r.AtEnd()) {
        size_t mark = r.Pos();
        uint8_t b = r.U8();
        if (b == separator || b == 0xFE) break;
        r.Seek(mark);
        RpcParam p;
        uint8_t nameLen = r.U8();
        p.name = ReadUtf16(r, size_t(nameLen) * 2);
        p.status = r.U8();
        p.value = ReadTypedValue(r, ParamAt{call.params.size() + 1, p.name});
        call.params.push_back(std::move(p));
      }
      calls.push_back(std::move(call));
    }
    return calls;
  });
}

}  // namespace tq::standin
