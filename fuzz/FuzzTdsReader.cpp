// Feeds arbitrary messages to the stand-in's readers of what a client sends: LOGIN7, a SQL
// batch, a transaction manager request and an RPC request with every parameter type the reader
// takes. The first byte picks the reader (bits 0-1) and the TDS version (bits 2-3); the rest is
// the message's payload, as the packets put it together.
//
// Beyond "no crash, no undefined behaviour, no exception but ProtocolError", it checks what the
// readers promise: a refused request carries one of the server's protocol errors, every text
// comes out as valid UTF-8, and a batch's text is all of the bytes it was sent (never empty
// because the reader moved on before the length was taken).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "TdsRequest.h"
#include "Wire.h"

namespace {

using namespace tq::standin;

// Shortest forms only, no surrogates, nothing past U+10FFFF.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = uint8_t(s[i]);
    size_t extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 4;
    if (extra == 4 || (extra > 0 && i + extra >= s.size())) return false;
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      auto c = uint8_t(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += extra + 1;
  }
  return true;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckRefusal(const RequestError& e) {
  int n = e.error.number;
  Check(n == 4002 || n == 8009 || n == 8016 || n == 8023);
  Check(e.error.severity == 16 && !e.error.message.empty() && ValidUtf8(e.error.message));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] & 0x03;
  const int tds = 0x71 + ((data[0] >> 2) & 0x03);
  const uint8_t* payload = data + 1;
  const size_t n = size - 1;

  switch (kind) {
    case 0:
      try {
        LoginRequest login = ReadLogin(payload, n);
        Check(ValidUtf8(login.user) && ValidUtf8(login.password) && ValidUtf8(login.database));
      } catch (const ProtocolError&) {
        // A login that points outside itself ends the connection.
      }
      break;
    case 1:
      try {
        std::string sql = ReadSqlBatch(payload, n, tds);
        Check(ValidUtf8(sql));
        // Without ALL_HEADERS (before 7.2) the whole payload is the text.
        if (tds < 0x72) Check(sql == Utf16ToUtf8(payload, n));
      } catch (const RequestError& e) {
        CheckRefusal(e);
      }
      break;
    case 2:
      try {
        for (const RpcCall& call : ReadRpcRequest(payload, n, tds)) {
          Check(ValidUtf8(call.procName));
          // By name: one of the procedures the stand-in knows, or 0; by id: the id as sent.
          if (!call.procName.empty()) Check(call.proc >= 0 && call.proc <= kSpUnprepare);
          for (const RpcParam& p : call.params) {
            Check(ValidUtf8(p.name));
            if (p.value.kind == Value::Text) Check(ValidUtf8(p.value.s));
          }
        }
      } catch (const RequestError& e) {
        CheckRefusal(e);
      }
      break;
    case 3:
      try {
        (void)ReadTransactionRequest(payload, n, tds);
      } catch (const RequestError& e) {
        CheckRefusal(e);
      }
      break;
  }
  return 0;
}
