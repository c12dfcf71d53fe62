#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SqlEngine.h"
#include "Wire.h"

// What the stand-in reads out of a client's message once the packets are put together: the
// login, the text of a SQL batch, and the calls of an RPC request with their parameters. Kept
// apart from the session and its socket, so the readers can be driven with any bytes.
namespace tq::standin {

// A request whose content breaks the protocol. The packets around it were whole, so the
// session answers it with `error` and reads the next message.
struct RequestError : ProtocolError {
  explicit RequestError(SqlError e) : ProtocolError(e.message), error(std::move(e)) {}
  SqlError error;
};

struct LoginRequest {
  uint32_t tdsVersion = 0;  // as the client sent it, e.g. 0x74000004
  uint32_t packetSize = 0;
  std::string user, password, database;
};

// The procedures the clients call by id or by name.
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

// One RPC parameter as the client sent it.
struct RpcParam {
  std::string name;
  uint8_t status = 0;
  Value value;
};

struct RpcCall {
  int proc = 0;          // a ProcId, or 0 for a procedure the stand-in does not know
  std::string procName;  // empty when the client called by id
  std::vector<RpcParam> params;
};

// A transaction manager request: begin, commit or rollback, and whether a commit or rollback
// begins the next transaction at once.
enum TransactionRequestType : uint16_t { kTmBegin = 5, kTmCommit = 7, kTmRollback = 8 };
struct TransactionRequest {
  uint16_t type = 0;
  bool beginNext = false;
};

// LOGIN7. Throws ProtocolError when an offset or length points outside the message.
LoginRequest ReadLogin(const uint8_t* data, size_t size);

// Steps over the ALL_HEADERS block that TDS 7.2 and later put in front of a request.
void SkipAllHeaders(Reader& r, int tds);

// The T-SQL text of a SQL batch. Throws RequestError.
std::string ReadSqlBatch(const uint8_t* data, size_t size, int tds);

// Throws RequestError.
TransactionRequest ReadTransactionRequest(const uint8_t* data, size_t size, int tds);

// Every call of an RPC request, all read before any of them runs. Throws RequestError: a
// parameter length its type does not allow, a value outside its type, an unknown type, a
// message that ends early.
std::vector<RpcCall> ReadRpcRequest(const uint8_t* data, size_t size, int tds);

}  // namespace tq::standin
