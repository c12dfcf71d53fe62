#include "StandinServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "SqlEngine.h"
#include "Wire.h"

namespace tq::standin {

// CreateDatabase runs kSchemaSql and, on request, kSeedSql.
extern const char* const kSchemaSql;
extern const char* const kSeedSql;

namespace {

// Message types, compared with the first header byte of each packet; Handle dispatches on them.
constexpr uint8_t kSqlBatch = 0x01, kRpc = 0x03, kReply = 0x04, kAttention = 0x06, kTransMgr = 0x0E, kLogin7 = 0x10,
                  kPrelogin = 0x12;

// Status bits and token bytes for DONE-kind tokens. Batches end each statement with kDone,
// procedure steps use kDoneInProc and each RPC call closes with kDoneProc.
constexpr uint16_t kDoneMore = 0x0001, kDoneError = 0x0002, kDoneCount = 0x0010, kDoneAttn = 0x0020;
constexpr uint8_t kDone = 0xFD, kDoneProc = 0xFE, kDoneInProc = 0xFF;

// Korean_Wansung_CI_AS: LCID 0x412 with the case/kana/width flags, sort id 0. Clients convert
// VARCHAR in it as CP949.
const uint8_t kCollation[5] = {0x12, 0x04, 0xD0, 0x00, 0x00};

// These numbers match the ids in ProcIdByName and the ids a client sends in place of a name.
enum ProcId {
  kSpCursor = 1,
  kSpCursorOpen = 2,
  kSpCursorPrepare = 3,
  kSpCursorExecute = 4,
  kSpCursorPrepExec = 5,
  kSpCursorUnprepare = 6,
  kSpCursorFetch = 7,
  kSpCursorOption = 8,
  kSpCursorClose = 9,
  kSpExecuteSql = 10,
  kSpPrepare = 11,
  kSpExecute = 12,
  kSpPrepExec = 13,
  kSpPrepExecRpc = 14,
  kSpUnprepare = 15
};

// "dbo.SP_PrepExec" is lower-cased and loses its prefix, giving "sp_prepexec" and 13. An unknown
// name gives 0, which Call answers with error 2812.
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

// The token stream of one reply. Every DONE-kind token but the last gets the "more" bit when the
// reply is finished, so the client reads the whole reply as one answer.
class Tokens : public Writer {
 public:
  // The negotiated TDS version decides the width of counts, user types and message line numbers.
  explicit Tokens(int tds) : tds_(tds) {}
  int Tds() const { return tds_; }

  // The length field is written as 0 and patched once both values are in, so its value is the byte
  // count after the field.
  void EnvChange(uint8_t type, const std::string& newValue, const std::string& oldValue) {
    U8(0xE3);
    size_t at = Size();
    U16(0);
    U8(type);
    BVarChar(newValue);
    BVarChar(oldValue);
    PatchU16(at, uint16_t(Size() - at - 2));
  }
  // The length 8 covers the type byte, the length byte, the 5 collation bytes and an empty old
  // value.
  void EnvCollation() {
    U8(0xE3);
    U16(1 + 1 + 5 + 1);
    U8(7);
    U8(5);
    Raw(kCollation, 5);
    U8(0);
  }
  void Message(bool error, int number, int state, int severity, const std::string& text, const std::string& proc = "") {
    U8(error ? 0xAA : 0xAB);
    size_t at = Size();
    U16(0);
    U32(uint32_t(number));
    U8(uint8_t(state));
    U8(uint8_t(severity));
    UsVarChar(text);
    BVarChar("STANDIN");
    BVarChar(proc);
    // Versions 0x72 and later take a 4-byte line number; older ones take 2 bytes.
    if (tds_ >= 0x72)
      U32(1);
    else
      U16(1);
    PatchU16(at, uint16_t(Size() - at - 2));
  }
  void Error(const SqlError& e) { Message(true, e.number, e.state, e.severity, e.message); }
  // The offset of the status field is recorded so that Finish can set the "more" bit once the
  // reply is complete. The row count takes 8 bytes from version 0x72 on and 4 bytes before.
  void Done(uint8_t token, uint16_t status, uint16_t command, int64_t count) {
    U8(token);
    dones_.push_back(Size());
    U16(status);
    U16(command);
    if (tds_ >= 0x72)
      U64(uint64_t(count));
    else
      U32(uint32_t(count));
  }
  void ReturnStatus(int32_t v) {
    U8(0x79);
    U32(uint32_t(v));
  }
  // Sends an output parameter as a nullable 4-byte integer, with the same type code that
  // ColMetadata writes for Int4 columns.
  void ReturnInt(uint16_t ordinal, const std::string& name, int32_t v) {
    U8(0xAC);
    U16(ordinal);
    BVarChar(name);
    U8(0x01);  // an output parameter
    UserType();
    U16(0x0001);
    U8(0x26);
    U8(4);
    U8(4);
    U32(uint32_t(v));
  }
  void ColMetadata(const std::vector<Column>& cols) {
    U8(0x81);
    U16(uint16_t(cols.size()));
    for (auto& c : cols) {
      UserType();
      U16(0x0001 | 0x0008);  // nullable, updatable
      switch (c.type) {
        case WireType::Int4:
          U8(0x26), U8(4);
          break;
        case WireType::Int8:
          U8(0x26), U8(8);
          break;
        case WireType::Float8:
          U8(0x6D), U8(8);
          break;
        case WireType::DateTime:
          U8(0x6F), U8(8);
          break;
        case WireType::VarChar:
          U8(0xA7), U16(uint16_t(c.maxBytes)), Raw(kCollation, 5);
          break;
        case WireType::NVarChar:
          // NVarChar widths must be even: a width of 15 is sent as 16, and widths above 8000 are
          // held at 8000.
          U8(0xE7), U16(uint16_t(std::min(8000, (c.maxBytes + 1) & ~1))), Raw(kCollation, 5);
          break;
        case WireType::VarBinary:
          U8(0xA5), U16(uint16_t(c.maxBytes));
          break;
      }
      BVarChar(c.name);
    }
  }
  // A column count of 0xFFFF announces rows without new metadata; CursorFetch relies on the
  // metadata sent when the cursor was opened.
  void NoMetadata() {
    U8(0x81);
    U16(0xFFFF);
  }
  // row must hold at least as many values as cols has columns.
  void Row(const std::vector<Column>& cols, const std::vector<Value>& row) {
    U8(0xD1);
    for (size_t i = 0; i < cols.size(); ++i) Cell(cols[i], row[i]);
  }
  // Sets the "more" bit on every DONE-kind token but the last.
  void Finish() {
    for (size_t k = 0; k + 1 < dones_.size(); ++k) {
      size_t at = dones_[k];
      bytes[at] |= uint8_t(kDoneMore);
    }
  }

 private:
  void UserType() {
    if (tds_ >= 0x72)
      U32(0);
    else
      U16(0);
  }
  // %.15g prints 0.1 as "0.1" rather than the long binary expansion that to_string would give.
  static std::string AsText(const Value& v) {
    if (v.kind == Value::Int) return std::to_string(v.i);
    if (v.kind == Value::Real) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", v.d);
      return buf;
    }
    return v.s;
  }
  // NULL is a zero length byte for fixed types and 0xFFFF for variable ones. DateTime text that
  // does not parse is also sent as NULL.
  void Cell(const Column& c, const Value& v) {
    bool null = v.kind == Value::Null;
    switch (c.type) {
      case WireType::Int4:
        if (null) return U8(0);
        U8(4), U32(uint32_t(int32_t(v.i)));
        return;
      case WireType::Int8:
        if (null) return U8(0);
        U8(8), U64(uint64_t(v.i));
        return;
      case WireType::Float8: {
        if (null) return U8(0);
        double d = v.kind == Value::Int ? double(v.i) : v.d;
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        U8(8), U64(bits);
        return;
      }
      case WireType::DateTime: {
        int32_t days = 0;
        uint32_t ticks = 0;
        if (null || !ParseDateTime(v.s, days, ticks)) return U8(0);
        U8(8), U32(uint32_t(days)), U32(ticks);
        return;
      }
      case WireType::VarChar:
      case WireType::NVarChar:
      case WireType::VarBinary: {
        if (null) return U16(0xFFFF);
        std::string text = AsText(v);
        std::string wire = c.type == WireType::VarChar    ? Utf8ToCp949(text)
                           : c.type == WireType::NVarChar ? Utf8ToUtf16(text)
                                                          : text;
        // Text longer than the column is cut to the width, and for NVarChar to an even count so no
        // UTF-16 unit is split: width 7 keeps 6 bytes.
        if (wire.size() > size_t(c.maxBytes))
          wire.resize(size_t(c.maxBytes) & (c.type == WireType::NVarChar ? ~size_t(1) : ~size_t(0)));
        U16(uint16_t(wire.size()));
        Raw(wire);
        return;
      }
    }
  }

  int tds_;
  std::vector<size_t> dones_;
};

// One RPC parameter as the client sent it.
struct RpcParam {
  std::string name;
  uint8_t status = 0;
  Value value;
};

// Little-endian bytes with sign extension: {0xFE, 0xFF} with n=2 gives 0xFFFE, extended to -2. n
// must be at least 1.
int64_t LeSigned(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  if (n < 8 && (p[n - 1] & 0x80)) v |= ~uint64_t(0) << (8 * n);
  return int64_t(v);
}

// Decodes a fixed-size parameter value by its type byte and length n; an unknown type gives NULL.
Value DecodeFixed(uint8_t type, const uint8_t* p, size_t n) {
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
      // Money is scaled by 10000: a 4-byte value of 12345 becomes 1.2345.
      return Value::MakeReal(double(v) / 10000.0);
    }
    case 0x3D:
    case 0x3A:
    case 0x6F: {
      // A smalldatetime counts minutes; 90 minutes becomes 1620000 ticks, formatted as
      // 01:30:00.000.
      if (n == 4) {  // smalldatetime: days, minutes
        int32_t days = int32_t(p[0] | (p[1] << 8));
        uint32_t mins = uint32_t(p[2] | (p[3] << 8));
        return Value::MakeText(FormatDateTime(days, mins * 60 * 300));
      }
      return Value::MakeText(FormatDateTime(int32_t(LeSigned(p, 4)), uint32_t(LeSigned(p + 4, 4))));
    }
    default:
      return Value::MakeNull();
  }
}

// Days since 0001-01-01 (the DATE types) -> days since 1900-01-01.
constexpr int32_t kDays0001To1900 = 693595;

// An all-ones total length means NULL. Otherwise chunks are read until a zero-length chunk; the
// announced total is not checked. The type byte decides between UTF-16 text, CP949 text and bytes.
Value ReadPlp(Reader& r, uint8_t type) {
  uint64_t total = r.U64();
  if (total == ~uint64_t(0)) return Value::MakeNull();
  std::string data;
  for (;;) {
    uint32_t chunk = r.U32();
    if (chunk == 0) break;
    const uint8_t* p = r.Bytes(chunk);
    data.append(reinterpret_cast<const char*>(p), chunk);
  }
  if (type == 0xE7 || type == 0xEF)
    return Value::MakeText(Utf16ToUtf8(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  if (type == 0xA7 || type == 0xAF) return Value::MakeText(Cp949ToUtf8(data));
  return Value::MakeBlob(data);
}

// Reads one parameter's type information and value and converts it to a Value; text arrives as
// UTF-8 and dates as the text that FormatDateTime produces. An unknown type throws ProtocolError,
// which ends the session in Run.
Value ReadTypedValue(Reader& r) {
  uint8_t type = r.U8();
  switch (type) {
    case 0x1F:
      return Value::MakeNull();
    case 0x30:
    case 0x32:
      return DecodeFixed(type, r.Bytes(1), 1);
    case 0x34:
      return DecodeFixed(type, r.Bytes(2), 2);
    case 0x38:
    case 0x3A:
    case 0x3B:
    case 0x7A:
      return DecodeFixed(type, r.Bytes(4), 4);
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x7F:
      return DecodeFixed(type, r.Bytes(8), 8);
    case 0x26:
    case 0x68:
    case 0x6D:
    case 0x6E:
    case 0x6F: {
      // The first byte is the type's maximum length and is not needed; the actual length follows,
      // and 0 means NULL.
      r.U8();
      uint8_t len = r.U8();
      if (len == 0) return Value::MakeNull();
      return DecodeFixed(type, r.Bytes(len), len);
    }
    case 0x24: {  // uniqueidentifier
      r.U8();
      uint8_t len = r.U8();
      if (len == 0) return Value::MakeNull();
      const uint8_t* p = r.Bytes(len);
      char buf[48];
      // The first three groups are stored with their bytes reversed, so they are printed back to
      // front; the last eight bytes keep their order.
      std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", p[3], p[2],
                    p[1], p[0], p[5], p[4], p[7], p[6], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
      return Value::MakeText(buf);
    }
    case 0x6A:
    case 0x6C: {  // decimal, numeric
      // Two bytes of type information are skipped, then the scale and the value length are read.
      r.U8();
      r.U8();
      uint8_t scale = r.U8();
      uint8_t len = r.U8();
      if (len == 0) return Value::MakeNull();
      const uint8_t* p = r.Bytes(len);
      double mag = 0;
      // p[0] is the sign (nonzero means positive) and the magnitude is little-endian from p[1].
      // With scale 2 and bytes {1, 0x39, 0x30}, 12345/100 gives 123.45. Whole numbers below 9e15
      // become integers.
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
      if (len == 0) return Value::MakeNull();
      const uint8_t* p = r.Bytes(len);
      // The time part is 3, 4 or 5 bytes depending on the scale, then (except for time) 3 bytes of
      // days since 0001-01-01, shifted to the 1900 base.
      size_t timeLen = type == 0x28 ? 0 : (scale <= 2 ? 3 : scale <= 4 ? 4 : 5);
      uint64_t t = 0;
      for (size_t i = 0; i < timeLen; ++i) t |= uint64_t(p[i]) << (8 * i);
      double secs = double(t);
      for (int i = 0; i < scale; ++i) secs /= 10;
      int32_t days = 0;
      if (type != 0x29) days = int32_t(p[timeLen] | (p[timeLen + 1] << 8) | (p[timeLen + 2] << 16)) - kDays0001To1900;
      std::string text = FormatDateTime(days, uint32_t(secs * 300 + 0.5));
      // Only the date part is kept for date and only the time part for time, cut from the
      // formatted "YYYY-MM-DD HH:MM:SS.mmm".
      if (type == 0x28) text = text.substr(0, 10);
      if (type == 0x29) text = text.substr(11);
      return Value::MakeText(text);
    }
    case 0xA5:
    case 0xAD:
    case 0xA7:
    case 0xAF:
    case 0xE7:
    case 0xEF: {
      uint16_t maxLen = r.U16();
      // The character types carry 5 collation bytes after the maximum length, and these are
      // skipped. A maximum of 0xFFFF marks the chunked form.
      if (type == 0xA7 || type == 0xAF || type == 0xE7 || type == 0xEF) r.Skip(5);
      if (maxLen == 0xFFFF) return ReadPlp(r, type);
      uint16_t len = r.U16();
      if (len == 0xFFFF) return Value::MakeNull();
      const uint8_t* p = r.Bytes(len);
      if (type == 0xE7 || type == 0xEF) return Value::MakeText(Utf16ToUtf8(p, len));
      std::string raw(reinterpret_cast<const char*>(p), len);
      if (type == 0xA7 || type == 0xAF) return Value::MakeText(Cp949ToUtf8(raw));
      return Value::MakeBlob(raw);
    }
    case 0x22:
    case 0x23:
    case 0x63: {  // image, text, ntext
      r.U32();
      if (type != 0x22) r.Skip(5);
      uint32_t len = r.U32();
      if (len == 0xFFFFFFFF) return Value::MakeNull();
      const uint8_t* p = r.Bytes(len);
      if (type == 0x63) return Value::MakeText(Utf16ToUtf8(p, len));
      std::string raw(reinterpret_cast<const char*>(p), len);
      return type == 0x23 ? Value::MakeText(Cp949ToUtf8(raw)) : Value::MakeBlob(raw);
    }
    default:
      throw ProtocolError("unsupported parameter type " + std::to_string(type));
  }
}

// Text goes through atoll, so "12abc" gives 12. A missing parameter or a blob gives the fallback.
int64_t IntOf(const std::vector<RpcParam>& ps, size_t i, int64_t fallback = 0) {
  if (i >= ps.size()) return fallback;
  const Value& v = ps[i].value;
  if (v.kind == Value::Int) return v.i;
  if (v.kind == Value::Real) return int64_t(v.d);
  if (v.kind == Value::Text) return std::atoll(v.s.c_str());
  return fallback;
}

std::string TextOf(const std::vector<RpcParam>& ps, size_t i) {
  return i < ps.size() && ps[i].value.kind == Value::Text ? ps[i].value.s : std::string();
}

// "@P1 varchar(80),@P2 int" -> {"@P1", "@P2"}.
std::vector<std::string> ParamNames(const std::string& decl) {
  std::vector<std::string> names;
  int depth = 0;
  std::string cur;
  bool inName = false, done = false;
  for (char c : decl) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      if (!cur.empty()) names.push_back(cur);
      cur.clear(), inName = false, done = false;
      continue;
    }
    if (done) continue;
    if (c == '@' && cur.empty()) inName = true;
    if (inName) {
      if (std::isspace(uint8_t(c))) {
        done = true;
        continue;
      }
      cur += c;
    }
  }
  if (!cur.empty()) names.push_back(cur);
  return names;
}

// Binds the values that follow the fixed parameters: by their own names when they have them,
// else in the order of the declaration.
Params BindValues(const std::vector<RpcParam>& ps, size_t first, const std::string& decl) {
  // With decl "@a int,@b int" and three unnamed values, the values are bound as @a, @b and then
  // "@P3".
  Params out;
  auto names = ParamNames(decl);
  for (size_t i = first, k = 0; i < ps.size(); ++i, ++k) {
    std::string name = !ps[i].name.empty() ? ps[i].name : k < names.size() ? names[k] : "@P" + std::to_string(k + 1);
    out.emplace_back(name, ps[i].value);
  }
  return out;
}

// A snapshot of the rows plus the block the last fetch returned, from which NEXT, PREV, RELATIVE
// and REFRESH are computed.
struct Cursor {
  ResultSet rs;
  int64_t blockStart = 0;  // 1-based first row of the last fetch; 0 before the first
  int64_t blockSize = 0;
};

// Keeps the SQL and its parameter declaration so sp_execute can bind later values by the declared
// names.
struct Prepared {
  std::string sql;
  std::string decl;
};

}  // namespace

// Shared by the accept thread and Stop. mu guards sessions and silentFds, and stopping tells
// AcceptLoop to end.
struct Server::Impl {
  Options opt;
  int listenFd = -1;
  int port = 0;
  std::thread acceptThread;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  // done is set by the session's thread just before it ends, so Reap can tell which threads are
  // finished and can be joined at once.
  struct Slot {
    int fd;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Slot> sessions;
  std::vector<int> silentFds;
  std::atomic<int> nextSpid{51};

  void AcceptLoop();
  void Reap(bool all);
};

namespace {

// Serves one connection on its own thread. engine_ exists only after a successful login, and the
// cursor and prepared-statement maps live and die with the session.
class Session {
 public:
  Session(int fd, const Options& opt, int spid) : fd_(fd), opt_(opt), spid_(spid) {}

  // The loop ends when the client disconnects, when Handle returns false, or when reading, parsing
  // or sending throws.
  void Run() {
    try {
      Message msg;
      while (ReadMessage(msg)) {
        if (!Handle(msg)) break;
      }
    } catch (const std::exception&) {
      // A broken stream or a lost client ends the session; the server goes on.
    }
  }

 private:
  struct Message {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
  };

  // Returns false when the peer closes (recv returns 0) or on an error other than EINTR.
  bool ReadAll(uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t k = ::recv(fd_, p, n, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      p += k, n -= size_t(k);
    }
    return true;
  }

  // Packets have an 8-byte header whose bytes 2-3 hold the big-endian length including the header,
  // so a length of 4096 carries 4088 payload bytes. Status bit 0x01 marks the last packet of a
  // message.
  bool ReadMessage(Message& msg) {
    msg.payload.clear();
    for (bool first = true;; first = false) {
      uint8_t h[8];
      if (!ReadAll(h, 8)) return false;
      size_t len = size_t(h[2] << 8 | h[3]);
      if (len < 8) throw ProtocolError("bad packet length");
      if (first) msg.type = h[0];
      if (h[0] == kAttention && !first) {
        // A cancel in the middle of a request: drop the request and answer the cancel.
        msg.type = kAttention;
        msg.payload.clear();
      }
      size_t at = msg.payload.size();
      msg.payload.resize(at + len - 8);
      if (!ReadAll(msg.payload.data() + at, len - 8)) return false;
      if (h[1] & 0x01) return true;
      // The size limit is checked only on packets that are not the last one, so the growing
      // payload is bounded while more packets are still expected.
      if (msg.payload.size() > 64 * 1024 * 1024) throw ProtocolError("request too large");
    }
  }

  // Splits data into packets of at most packetSize_ bytes including the header, with the spid
  // big-endian in bytes 4-5 and a packet number from 1 that wraps at 256. Empty data still goes
  // out as one header-only packet.
  void Send(uint8_t type, const std::vector<uint8_t>& data) {
    size_t chunk = packetSize_ - 8;
    size_t off = 0;
    uint8_t packetId = 1;
    std::vector<uint8_t> pkt;
    do {
      size_t n = std::min(chunk, data.size() - off);
      bool last = off + n >= data.size();
      pkt.assign(8, 0);
      pkt[0] = type;
      pkt[1] = last ? 0x01 : 0x00;
      pkt[2] = uint8_t((n + 8) >> 8);
      pkt[3] = uint8_t(n + 8);
      pkt[4] = uint8_t(spid_ >> 8);
      pkt[5] = uint8_t(spid_);
      pkt[6] = packetId++;
      pkt.insert(pkt.end(), data.begin() + long(off), data.begin() + long(off + n));
      const uint8_t* p = pkt.data();
      size_t left = pkt.size();
      while (left > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t k = ::send(fd_, p, left, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) throw ProtocolError("client went away");
        p += k, left -= size_t(k);
      }
      off += n;
    } while (off < data.size());
  }

  void Reply(Tokens& t) {
    t.Finish();
    Send(kReply, t.bytes);
  }

  // Attention is answered even before login. Any other request before login, and a failed login,
  // returns false and ends the session.
  bool Handle(const Message& msg) {
    switch (msg.type) {
      case kPrelogin:
        return Prelogin(msg);
      case kLogin7:
        return Login(msg);
      case kAttention: {
        Tokens t(tds_);
        t.Done(kDone, kDoneAttn, 0, 0);
        Reply(t);
        return true;
      }
      default:
        break;
    }
    if (!engine_) return false;  // nothing but pre-login and login before a login
    switch (msg.type) {
      case kSqlBatch:
        return Batch(msg);
      case kRpc:
        return Rpc(msg);
      case kTransMgr:
        return TransactionManager(msg);
      default: {
        Tokens t(tds_);
        t.Error(SqlError{4002, 16, 1, "The incoming tabular data stream (TDS) protocol stream is incorrect."});
        t.Done(kDone, kDoneError, 0, 0);
        Reply(t);
        return true;
      }
    }
  }

  // The option table has 5 entries of 5 bytes plus a terminator, so the data starts at offset 26.
  // The entries then point to 6 version bytes, 1 encryption byte, 1 instance byte, the 4-byte
  // thread id (this session's spid) and 1 MARS byte, in that order.
  bool Prelogin(const Message&) {
    // VERSION, ENCRYPTION (not supported, so no TLS), INSTOPT, THREADID, MARS, terminator.
    Writer w;
    const uint8_t tokens[] = {0x00, 0x01, 0x02, 0x03, 0x04};
    const uint16_t lens[] = {6, 1, 1, 4, 1};
    uint16_t offset = 5 * 5 + 1;
    for (int i = 0; i < 5; ++i) {
      w.U8(tokens[i]);
      w.U16Be(offset);
      w.U16Be(lens[i]);
      offset = uint16_t(offset + lens[i]);
    }
    w.U8(0xFF);
    w.U8(16), w.U8(0), w.U16Be(1000), w.U16(0);  // version 16.0.1000, subbuild 0
    w.U8(0x02);
    w.U8(0x00);
    w.U32Be(uint32_t(spid_));
    w.U8(0x00);
    Send(kReply, w.bytes);
    return true;
  }

  // The login record holds an offset and a length in characters at fixed positions. A separate
  // Reader over the whole payload reads them, so r's position does not move. Password bytes are
  // unscrambled by XOR with 0xA5 and a nibble swap: 0xB3 becomes 0x16, then 0x61.
  static std::string LoginString(Reader& r, size_t at, bool scrambled) {
    Reader h(r.Data(), r.Left() + r.Pos());
    h.Seek(at);
    uint16_t off = h.U16(), len = h.U16();
    h.Seek(off);
    const uint8_t* p = h.Bytes(size_t(len) * 2);
    std::vector<uint8_t> b(p, p + size_t(len) * 2);
    if (scrambled)
      for (auto& c : b) {
        uint8_t x = c ^ 0xA5;
        c = uint8_t((x << 4) | (x >> 4));
      }
    return Utf16ToUtf8(b.data(), b.size());
  }

  // The high byte of the version picks the TDS level, and anything unknown is treated as 0x71. A
  // packet size outside 512..32767 keeps the 4096 default.
  bool Login(const Message& msg) {
    Reader r(msg.payload);
    r.U32();
    uint32_t version = r.U32();
    uint32_t packetSize = r.U32();
    clientVersion_ = version;
    switch (version >> 24) {
      case 0x74:
        tds_ = 0x74;
        break;
      case 0x73:
        tds_ = 0x73;
        break;
      case 0x72:
        tds_ = 0x72;
        break;
      default:
        tds_ = 0x71;
        break;
    }
    std::string user = LoginString(r, 40, false);
    std::string password = LoginString(r, 44, true);
    std::string database = LoginString(r, 68, false);
    if (packetSize >= 512 && packetSize <= 32767) packetSize_ = packetSize;

    Tokens t(tds_);
    // The login name matches without regard to case, but the password must match exactly; an empty
    // database name means the configured one.
    bool userOk = strcasecmp(user.c_str(), opt_.login.c_str()) == 0 && password == opt_.password;
    bool dbOk = database.empty() || strcasecmp(database.c_str(), opt_.database.c_str()) == 0;
    // On a wrong database with a correct user, two errors are sent: 4060 and then the usual 18456.
    // Returning false closes the connection.
    if (!userOk || !dbOk) {
      if (userOk && !dbOk)
        t.Message(true, 4060, 1, 14,
                  "Cannot open database \"" + database + "\" requested by the login. The login failed.");
      t.Message(true, 18456, 1, 14, "Login failed for user '" + user + "'.");
      t.Done(kDone, kDoneError, 0, 0);
      Reply(t);
      return false;
    }
    // The connection is opened only after the checks pass, so a failed login never touches the
    // database file.
    engine_ = std::make_unique<SqlEngine>(opt_.dbFile);

    t.EnvChange(1, opt_.database, "master");
    t.Message(false, 5701, 2, 0, "Changed database context to '" + opt_.database + "'.");
    t.EnvCollation();
    t.EnvChange(2, "us_english", "");
    t.Message(false, 5703, 1, 0, "Changed language setting to us_english.");
    // LOGINACK: interface 1 (SQL), the client's TDS version echoed (high byte first), name, version.
    t.U8(0xAD);
    // The LOGINACK length is patched after the variable-length server name.
    size_t at = t.Size();
    t.U16(0);
    t.U8(1);
    t.U32Be(version);
    t.BVarChar("TQ Standin SQL Server");
    t.U8(16), t.U8(0), t.U8(0x03), t.U8(0xE8);
    t.PatchU16(at, uint16_t(t.Size() - at - 2));
    // The packet size is confirmed as both new and old value, so the client uses the same size
    // that Send uses.
    t.EnvChange(4, std::to_string(packetSize_), std::to_string(packetSize_));
    t.Done(kDone, 0, 0, 0);
    Reply(t);
    return true;
  }

  // From version 0x72 on, requests start with a header block whose first 4 bytes give its total
  // length including themselves; it is skipped after a bounds check.
  void SkipAllHeaders(Reader& r) {
    if (tds_ < 0x72 || r.Left() < 4) return;
    size_t start = r.Pos();
    uint32_t total = r.U32();
    if (total < 4 || total > r.Left() + 4) throw ProtocolError("bad ALL_HEADERS");
    r.Seek(start + total);
  }

  // Results of a batch or procedure; `inProc` writes DONEINPROC instead of DONE.
  static void WriteOutcome(Tokens& t, const BatchOutcome& o, bool inProc) {
    uint8_t done = inProc ? kDoneInProc : kDone;
    for (auto& r : o.results) {
      if (r.hasResultSet) {
        t.ColMetadata(r.resultSet.columns);
        for (auto& row : r.resultSet.rows) t.Row(r.resultSet.columns, row);
      }
      t.Done(done, r.hasCount ? kDoneCount : 0, r.command, r.hasCount ? r.count : 0);
    }
    if (o.error) {
      t.Error(*o.error);
      t.Done(done, kDoneError, 0, 0);
    }
  }

  // The SQL arrives as UTF-16 filling the rest of the payload.
  bool Batch(const Message& msg) {
    Reader r(msg.payload);
    SkipAllHeaders(r);
    // The length is taken before Bytes() consumes it: argument order is unspecified.
    const size_t sqlBytes = r.Left();
    std::string sql = Utf16ToUtf8(r.Bytes(sqlBytes), sqlBytes);
    BatchOutcome o = engine_->Execute(sql);
    Tokens t(tds_);
    WriteOutcome(t, o, false);
    // A batch with no statements still gets one DONE, so the client receives a complete answer.
    if (o.results.empty() && !o.error) t.Done(kDone, 0, 0, 0);
    Reply(t);
    return true;
  }

  // Requests 5 (begin), 7 (commit) and 8 (rollback) act on SQLite; any other request only receives
  // a DONE.
  bool TransactionManager(const Message& msg) {
    Reader r(msg.payload);
    SkipAllHeaders(r);
    uint16_t request = r.U16();
    Tokens t(tds_);
    std::string descriptor(8, '\0');
    descriptor[0] = char(spid_);
    // The descriptor carries the spid in its first byte. It is sent as the new value when a
    // transaction begins and as the old value when one ends.
    auto env = [&](uint8_t type, bool newIsTxn) {
      t.U8(0xE3);
      t.U16(uint16_t(1 + 1 + 1 + 8));
      t.U8(type);
      if (newIsTxn) {
        t.U8(8), t.Raw(descriptor), t.U8(0);
      } else {
        t.U8(0), t.U8(8), t.Raw(descriptor);
      }
    };
    sqlite3* db = engine_->Handle();
    if (request == 5) {  // begin
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      env(8, true);
    } else if (request == 7 || request == 8) {  // commit, rollback
      bool commit = request == 7;
      // COMMIT or ROLLBACK reaches SQLite only inside a transaction, but the client is told the
      // transaction ended either way.
      if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
      env(commit ? 9 : 10, false);
      // After the request, two bytes are skipped and bit 0 of the next byte is tested; when it is
      // set, a new transaction begins at once.
      r.Skip(std::min<size_t>(r.Left(), 1));  // the transaction name
      if (r.Left() >= 1) r.U8();
      if (r.Left() >= 1 && r.U8() & 0x01) {  // and begin the next one
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        env(8, true);
      }
    }
    t.Done(kDone, 0, 0, 0);
    Reply(t);
    return true;
  }

  // One request can hold several calls, each ended by the separator or by 0xFE. Every call adds
  // its tokens to the same reply, which is sent once.
  bool Rpc(const Message& msg) {
    Reader r(msg.payload);
    SkipAllHeaders(r);
    Tokens t(tds_);
    while (!r.AtEnd()) {
      uint16_t nameLen = r.U16();
      int proc = 0;
      std::string procName;
      // A name length of 0xFFFF means that the procedure's id follows instead of its name.
      if (nameLen == 0xFFFF) {
        proc = r.U16();
      } else {
        procName = Utf16ToUtf8(r.Bytes(size_t(nameLen) * 2), size_t(nameLen) * 2);
        proc = ProcIdByName(procName);
      }
      r.U16();  // option flags
      std::vector<RpcParam> ps;
      uint8_t separator = tds_ >= 0x72 ? 0xFF : 0x80;
      while (!r.AtEnd()) {
        size_t mark = r.Pos();
        uint8_t b = r.U8();
        // The byte is only peeked: when it is not a separator, the reader goes back so that it is
        // read as the parameter's name length.
        if (b == separator || b == 0xFE) break;
        r.Seek(mark);
        RpcParam p;
        uint8_t nlen = r.U8();
        p.name = Utf16ToUtf8(r.Bytes(size_t(nlen) * 2), size_t(nlen) * 2);
        p.status = r.U8();
        p.value = ReadTypedValue(r);
        ps.push_back(std::move(p));
      }
      Call(t, proc, procName, ps);
    }
    Reply(t);
    return true;
  }

  static std::string NameOf(const std::vector<RpcParam>& ps, size_t i) { return i < ps.size() ? ps[i].name : ""; }

  void ProcError(Tokens& t, const SqlError& e) {
    t.Error(e);
    t.Done(kDoneProc, kDoneError, 0, 0);
  }

  // Dispatches one call by procedure id. Each case finishes with a DONEPROC, either from its own
  // code or from RunProc, CursorOpen, CursorFetch or ProcError.
  void Call(Tokens& t, int proc, const std::string& procName, const std::vector<RpcParam>& ps) {
    switch (proc) {
      case kSpCursorOpen:
        // sp_cursoropen: @cursor OUT, @stmt, @scrollopt, @ccopt, @rowcount, then an optional
        // parameter declaration and its values.
        return CursorOpen(t, ps, TextOf(ps, 1), 5);
      case kSpCursorPrepExec: {
        // @prepared handle OUT, @params, @stmt, @scrollopt, @ccopt, @rowcount, values...
        int handle = nextHandle_++;
        prepared_[handle] = Prepared{TextOf(ps, 2), TextOf(ps, 1)};
        return CursorOpen(t, ps, TextOf(ps, 2), 6, 1, handle);
      }
      case kSpCursorFetch:
        return CursorFetch(t, ps);
      case kSpCursorOption:
        t.ReturnStatus(0);
        t.Done(kDoneProc, 0, 0, 0);
        return;
      case kSpCursorClose:
      case kSpCursorUnprepare:
        if (proc == kSpCursorClose)
          cursors_.erase(int(IntOf(ps, 0)));
        else
          prepared_.erase(int(IntOf(ps, 0)));
        t.ReturnStatus(0);
        t.Done(kDoneProc, 0, 0, 0);
        return;
      case kSpExecuteSql: {
        std::string decl = TextOf(ps, 1);
        // When the declaration is empty and parameter 1 has no name, parameter 1 is taken as the
        // first value. A bare sp_executesql with only the statement binds no values.
        return RunProc(t, TextOf(ps, 0),
                       BindValues(ps, decl.empty() && ps.size() > 1 && ps[1].name.empty() ? 1 : 2, decl));
      }
      case kSpPrepare:
      case kSpPrepExec: {
        int handle = nextHandle_++;
        std::string decl = TextOf(ps, 1), sql = TextOf(ps, 2);
        prepared_[handle] = Prepared{sql, decl};
        // sp_prepare describes the statement without running it and returns its metadata and the
        // new handle. sp_prepexec runs it at once with the values from index 3.
        if (proc == kSpPrepare) {
          SqlError err;
          auto cols = engine_->Describe(sql, &err);
          if (!cols) return ProcError(t, err);
          if (!cols->empty()) t.ColMetadata(*cols);
          t.Done(kDoneInProc, 0, 0, 0);
          t.ReturnStatus(0);
          t.ReturnInt(0, NameOf(ps, 0), handle);
          t.Done(kDoneProc, 0, 0, 0);
          return;
        }
        return RunProc(t, sql, BindValues(ps, 3, decl), handle, NameOf(ps, 0));
      }
      case kSpExecute: {
        auto it = prepared_.find(int(IntOf(ps, 0)));
        // An unknown handle gives error 8179, which carries the number the client sent.
        if (it == prepared_.end())
          return ProcError(
              t, SqlError{8179, 16, 4,
                          "Could not find prepared statement with handle " + std::to_string(IntOf(ps, 0)) + "."});
        return RunProc(t, it->second.sql, BindValues(ps, 1, it->second.decl));
      }
      case kSpUnprepare:
        prepared_.erase(int(IntOf(ps, 0)));
        t.ReturnStatus(0);
        t.Done(kDoneProc, 0, 0, 0);
        return;
      default:
        return ProcError(t, SqlError{2812, 16, 62,
                                     "Could not find stored procedure '" +
                                         (procName.empty() ? "#" + std::to_string(proc) : procName) + "'."});
    }
  }

  // Statement results use DONEINPROC. On success a return status 0, the optional handle output and
  // a DONEPROC follow; on error only a DONEPROC with the error bit follows.
  void RunProc(Tokens& t, const std::string& sql, const Params& params, int handle = 0,
               const std::string& handleName = "") {
    BatchOutcome o = engine_->Execute(sql, params);
    WriteOutcome(t, o, true);
    if (o.error) {
      t.Done(kDoneProc, kDoneError, 0, 0);
      return;
    }
    t.ReturnStatus(0);
    if (handle) t.ReturnInt(0, handleName, handle);
    t.Done(kDoneProc, 0, 0, 0);
  }

  // Opens a cursor over a snapshot of the query's rows (all a read-only keyset cursor needs).
  // `firstValue` is the index of the first bound value; `fixedBase` shifts the fixed parameters.
  void CursorOpen(Tokens& t, const std::vector<RpcParam>& ps, const std::string& sql, size_t firstValue,
                  size_t fixedBase = 0, int preparedHandle = 0) {
    // scrollopt and ccopt default to 1 when missing and are echoed back masked to their low 12
    // bits.
    int64_t scrollopt = IntOf(ps, fixedBase + 2, 1), ccopt = IntOf(ps, fixedBase + 3, 1);
    Params params;
    // Without a prepared handle and with more than five parameters, the declaration is at index 5
    // and the values start at 6, so firstValue is not used here.
    if (fixedBase == 0 && ps.size() > 5)  // a parameterized statement: @paramdef then the values
      params = BindValues(ps, 6, TextOf(ps, 5)), (void)firstValue;
    else if (fixedBase == 1)
      params = BindValues(ps, firstValue, TextOf(ps, 1));
    BatchOutcome o = engine_->Execute(sql, params);
    if (o.error) {
      t.Error(*o.error);
      t.Done(kDoneProc, kDoneError, 0, 0);
      return;
    }
    int cursorId = 0;
    int64_t rowCount = 0;
    const StatementResult* rs = nullptr;
    // The cursor holds a copy of the last result set in the batch, so later fetches never run the
    // query again.
    for (auto& r : o.results)
      if (r.hasResultSet) rs = &r;
    if (rs) {
      cursorId = nextCursor_++;
      cursors_[cursorId] = Cursor{rs->resultSet, 0, 0};
      rowCount = int64_t(rs->resultSet.rows.size());
      t.ColMetadata(rs->resultSet.columns);
    } else {
      for (auto& r : o.results)
        if (r.hasCount) rowCount = r.count;
      t.Done(kDoneInProc, kDoneCount, o.results.empty() ? 0 : o.results.back().command, rowCount);
    }
    t.ReturnStatus(0);
    uint16_t ord = 0;
    // The outputs keep the order of the fixed parameters: the prepared handle (for prepexec), the
    // cursor id, scrollopt, ccopt and the row count cut to 32 bits.
    if (fixedBase == 1) t.ReturnInt(ord++, NameOf(ps, 0), preparedHandle);
    t.ReturnInt(ord++, NameOf(ps, fixedBase + 0), cursorId);
    t.ReturnInt(ord++, NameOf(ps, fixedBase + 2), int32_t(scrollopt & 0xFFF));
    t.ReturnInt(ord++, NameOf(ps, fixedBase + 3), int32_t(ccopt & 0xFFF));
    t.ReturnInt(ord++, NameOf(ps, fixedBase + 4), int32_t(rowCount));
    t.Done(kDoneProc, 0, 0, 0);
  }

  // Fetch type defaults to NEXT and the row count to at least 1. With 10 rows and NEXT 4, the
  // fetches return rows 1-4, then 5-8, then 9-10, then nothing.
  void CursorFetch(Tokens& t, const std::vector<RpcParam>& ps) {
    auto it = cursors_.find(int(IntOf(ps, 0)));
    if (it == cursors_.end()) return ProcError(t, SqlError{16955, 16, 1, "Could not create an acceptable cursor."});
    Cursor& c = it->second;
    int64_t type = IntOf(ps, 1, 2), rownum = IntOf(ps, 2, 0), nrows = std::max<int64_t>(1, IntOf(ps, 3, 1));
    int64_t total = int64_t(c.rs.rows.size());
    int64_t start;
    switch (type & 0xFF) {
      case 0x01:
        start = 1;
        break;  // FIRST
      case 0x02:
        start = c.blockStart == 0 ? 1 : c.blockStart + c.blockSize;
        break;  // NEXT
      case 0x04:
        // PREV before any fetch counts back from the end: with 10 rows and 4 wanted it starts at
        // 7. A negative ABSOLUTE counts from the end, so -1 is the last row.
        start = (c.blockStart == 0 ? total + 1 : c.blockStart) - nrows;
        break;  // PREV
      case 0x08:
        start = total - nrows + 1;
        break;  // LAST
      case 0x10:
        start = rownum < 0 ? total + rownum + 1 : rownum;
        break;  // ABSOLUTE
      case 0x20:
        start = (c.blockStart == 0 ? 1 : c.blockStart) + rownum;
        break;  // RELATIVE
      case 0x80:
        start = c.blockStart;
        nrows = c.blockSize;
        break;  // REFRESH
      default:
        start = c.blockStart + c.blockSize;
        break;
    }
    // A start before row 1 shrinks the block: PREV 4 from block start 3 gives start -1, which
    // becomes rows 1-2.
    if (start < 1) {
      nrows += start - 1;
      start = 1;
    }
    t.NoMetadata();
    int64_t sent = 0;
    for (int64_t i = start; i < start + nrows && i <= total; ++i, ++sent) t.Row(c.rs.columns, c.rs.rows[size_t(i - 1)]);
    // An empty NEXT moves the position past the end, so a later PREV counts back from the last
    // row.
    if (sent > 0 || (type & 0xFF) != 0x02) {
      c.blockStart = start;
      c.blockSize = sent;
    } else {
      c.blockStart = total + 1, c.blockSize = 0;
    }
    t.ReturnStatus(0);
    t.Done(kDoneProc, 0, 0, 0);
  }

  int fd_;
  // A reference to the server's options; it stays valid because Stop joins every session thread
  // before Impl is destroyed.
  const Options& opt_;
  int spid_;
  int tds_ = 0x74;
  uint32_t clientVersion_ = 0;
  size_t packetSize_ = 4096;
  std::unique_ptr<SqlEngine> engine_;
  std::map<int, Cursor> cursors_;
  std::map<int, Prepared> prepared_;
  // Cursor ids start high and handles start at 1, so id 0 in CursorOpen and handle 0 in RunProc
  // never name a real cursor or statement.
  int nextCursor_ = 180150001;
  int nextHandle_ = 1;
};

}  // namespace

// Finished slots are moved out under the lock and joined and closed after it is released, so mu is
// held only briefly. With all set, the sockets are shut down first so that blocked reads return
// and the threads end. Only Reap closes a session fd, after the join, so the number cannot be
// reused while its thread runs.
void Server::Impl::Reap(bool all) {
  std::vector<Slot> finished;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (all || it->done->load()) {
        if (all) ::shutdown(it->fd, SHUT_RDWR);
        finished.push_back(std::move(*it));
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : finished) {
    if (s.thread.joinable()) s.thread.join();
    ::close(s.fd);
  }
}

// accept4 fails once Stop shuts the listening socket down, which ends the loop. A connection
// accepted while stopping is closed without being served.
void Server::Impl::AcceptLoop() {
  while (!stopping) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // the listening socket was shut down
    }
    if (stopping) {
      ::close(fd);
      break;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // In silent mode connections are accepted and held but never read or answered; Stop closes
    // them.
    if (opt.silent) {
      std::lock_guard<std::mutex> lock(mu);
      silentFds.push_back(fd);
      continue;
    }
    // Finished sessions are collected before each new one, so the list does not grow with closed
    // connections.
    Reap(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mu);
    int spid = nextSpid++;
    sessions.push_back(Slot{fd, std::thread([this, fd, done, spid] {
                              Session s(fd, opt, spid);
                              s.Run();
                              ::shutdown(fd, SHUT_RDWR);
                              done->store(true);
                            }),
                            done});
  }
}

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
  if (!impl_->opt.silent) {
    if (!std::filesystem::exists(impl_->opt.dbFile))
      throw std::runtime_error("the stand-in's database file does not exist: " + impl_->opt.dbFile);
    sqlite3_close_v2(OpenDatabase(impl_->opt.dbFile));
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(impl_->opt.port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    std::string err = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(impl_->opt.port) + ": " + err);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listenFd = fd;
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
}

Server::~Server() { Stop(); }

int Server::Port() const { return impl_->port; }

// Safe to call more than once: listenFd of -1 marks a server already stopped. Sessions are reaped
// only after the accept thread is joined, so no new session can be added during the reap.
void Server::Stop() {
  if (!impl_ || impl_->listenFd < 0) return;
  impl_->stopping = true;
  ::shutdown(impl_->listenFd, SHUT_RDWR);
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  ::close(impl_->listenFd);
  impl_->listenFd = -1;
  impl_->Reap(true);
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (int fd : impl_->silentFds) ::close(fd);
  impl_->silentFds.clear();
}

// Runs every statement of sql on a connection of its own. The SQL is SQLite's dialect and is not
// translated from T-SQL.
void Server::ExecSql(const std::string& sql) {
  sqlite3* db = OpenDatabase(impl_->opt.dbFile);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) throw std::runtime_error("stand-in SQL failed: " + msg);
}

// Only the first statement is compiled. Every value comes back as text and NULL as nullopt, on a
// connection of its own.
std::vector<std::vector<std::optional<std::string>>> Server::QuerySql(const std::string& sql) {
  sqlite3* db = OpenDatabase(impl_->opt.dbFile);
  sqlite3_stmt* st = nullptr;
  std::vector<std::vector<std::optional<std::string>>> rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    throw std::runtime_error("stand-in query failed: " + msg);
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<std::optional<std::string>> row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (sqlite3_column_type(st, c) == SQLITE_NULL)
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                     size_t(sqlite3_column_bytes(st, c))));
    }
    rows.push_back(std::move(row));
  }
  std::string msg = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  if (!msg.empty()) throw std::runtime_error("stand-in query failed: " + msg);
  return rows;
}

// Deletes the file and its side files (a missing one is no error), then sets WAL mode, which stays
// recorded in the file, and runs the schema and, when asked, the seed data.
void CreateDatabase(const std::string& dbFile, bool withSeed) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(dbFile + suffix);
  sqlite3* db = OpenDatabase(dbFile);
  auto run = [&](const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "";
      sqlite3_free(err);
      sqlite3_close_v2(db);
      throw std::runtime_error("cannot create the stand-in database: " + msg);
    }
  };
  run("PRAGMA journal_mode=WAL;");
  run(kSchemaSql);
  if (withSeed) run(kSeedSql);
  sqlite3_close_v2(db);
}

}  // namespace tq::standin
