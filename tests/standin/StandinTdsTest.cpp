// The stand-in against hand-made TDS messages on a raw socket: parameter values no driver would
// send, each answered with the server's error on a connection that goes on serving.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "StandinServer.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { Put16(b, uint16_t(v)), Put16(b, uint16_t(v >> 16)); }
void Put64(Bytes& b, uint64_t v) { Put32(b, uint32_t(v)), Put32(b, uint32_t(v >> 32)); }
void PutUtf16(Bytes& b, const std::string& ascii) {
  for (char c : ascii) Put16(b, uint8_t(c));
}

// What the server answered: the numbers of its ERROR tokens and the status of each DONE-kind token.
struct Answer {
  std::vector<uint32_t> errors;
  std::vector<uint16_t> doneStatus;
  bool loginAck = false;
};

// A TDS 7.4 client on a raw socket, one packet per request.
class RawTdsClient {
 public:
  explicit RawTdsClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    timeval tv{10, 0};  // a server that stops answering fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  }
  ~RawTdsClient() { ::close(fd_); }
  RawTdsClient(const RawTdsClient&) = delete;
  RawTdsClient& operator=(const RawTdsClient&) = delete;

  Answer Login(const std::string& user, const std::string& password, const std::string& database) {
    // The fixed part is 94 bytes; the texts follow it, found by offset and length in UTF-16 units.
    Bytes b(94, 0);
    auto text = [&](size_t at, const std::string& s, bool scramble) {
      uint16_t off = uint16_t(b.size());
      for (char c : s) {
        uint8_t lo = uint8_t(c), hi = 0;
        if (scramble) {
          lo = uint8_t(((lo << 4) | (lo >> 4)) ^ 0xA5);
          hi = uint8_t(((hi << 4) | (hi >> 4)) ^ 0xA5);
        }
        b.insert(b.end(), {lo, hi});
      }
      b[at] = uint8_t(off), b[at + 1] = uint8_t(off >> 8);
      b[at + 2] = uint8_t(s.size()), b[at + 3] = uint8_t(s.size() >> 8);
    };
    text(40, user, false);
    text(44, password, true);
    text(68, database, false);
    Bytes fixed;
    Put32(fixed, uint32_t(b.size()));
    Put32(fixed, 0x74000004);  // TDS 7.4
    Put32(fixed, 4096);
    std::copy(fixed.begin(), fixed.end(), b.begin());
    return Exchange(0x10, b);
  }

  // Sends one message and reads the whole answer.
  Answer Exchange(uint8_t type, const Bytes& payload) {
    Bytes packet = {type, 0x01, uint8_t((payload.size() + 8) >> 8), uint8_t(payload.size() + 8), 0, 0, 1, 0};
    packet.insert(packet.end(), payload.begin(), payload.end());
    if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size()))
      throw std::runtime_error("send");
    Bytes reply;
    for (bool last = false; !last;) {
      uint8_t h[8];
      ReadAll(h, 8);
      last = h[1] & 0x01;
      size_t len = size_t(h[2] << 8 | h[3]);
      if (len < 8) throw std::runtime_error("a packet shorter than its header");
      size_t at = reply.size();
      reply.resize(at + len - 8);
      ReadAll(reply.data() + at, len - 8);
    }
    return Parse(reply);
  }

 private:
  void ReadAll(uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t k = ::recv(fd_, p, n, 0);
      if (k <= 0) throw std::runtime_error("the server closed the connection or did not answer");
      p += k, n -= size_t(k);
    }
  }

  static Answer Parse(const Bytes& b) {
    Answer a;
    size_t i = 0;
    auto u16 = [&](size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); };
    while (i < b.size()) {
      uint8_t token = b[i++];
      switch (token) {
        case 0xAA:  // ERROR
          a.errors.push_back(uint32_t(u16(i + 2) | (u16(i + 4) << 16)));
          i += 2 + u16(i);
          break;
        case 0xAD:  // LOGINACK
          a.loginAck = true;
          [[fallthrough]];
        case 0xAB:  // INFO
        case 0xE3:  // ENVCHANGE
          i += 2 + u16(i);
          break;
        case 0x79:  // RETURNSTATUS
          i += 4;
          break;
        case 0xFD:
        case 0xFE:
        case 0xFF:  // DONE, DONEPROC, DONEINPROC: status, command, 8-byte count
          a.doneStatus.push_back(u16(i));
          i += 12;
          break;
        default:
          throw std::runtime_error("a token these requests never get: " + std::to_string(token));
      }
    }
    return a;
  }

  int fd_ = -1;
};

// sp_executesql by its id: the statement, its declaration, and one parameter @v whose type
// information and value are given as raw bytes.
Bytes ExecuteSql(const std::string& sql, const Bytes& typeAndValue) {
  Bytes b;
  Put32(b, 22);  // ALL_HEADERS: the transaction descriptor header
  Put32(b, 18);
  Put16(b, 2);
  Put64(b, 0);
  Put32(b, 1);
  Put16(b, 0xFFFF);
  Put16(b, 10);  // sp_executesql
  Put16(b, 0);   // option flags
  auto nvarchar = [&](const std::string& text) {
    b.push_back(0);  // no name
    b.push_back(0);  // status
    b.push_back(0xE7);
    Put16(b, 8000);
    b.insert(b.end(), {0x12, 0x04, 0xD0, 0x00, 0x00});
    Put16(b, uint16_t(text.size() * 2));
    PutUtf16(b, text);
  };
  nvarchar(sql);
  nvarchar("@v int");
  b.push_back(2);
  PutUtf16(b, "@v");
  b.push_back(0);
  b.insert(b.end(), typeAndValue.begin(), typeAndValue.end());
  return b;
}

class StandinTds : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "tqstandin-tds-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    std::string dbFile = (dir_ / "suite.sqlite").string();
    tq::standin::CreateDatabase(dbFile, false);
    tq::standin::Options opt;
    opt.dbFile = dbFile;
    opt.login = "tquser";
    opt.password = "Pw!2024";
    server_ = std::make_unique<tq::standin::Server>(opt);
    // A column without a declared type keeps every value as it was bound.
    server_->ExecSql("CREATE TABLE probe (id INTEGER PRIMARY KEY, v); INSERT INTO probe VALUES (1, 'untouched');");
  }
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::optional<std::string> Probe() { return server_->QuerySql("SELECT v FROM probe")[0][0]; }

  std::filesystem::path dir_;
  std::unique_ptr<tq::standin::Server> server_;
};

constexpr uint16_t kDoneError = 0x0002;
const char* const kSetProbe = "UPDATE probe SET v = @v WHERE id = 1";

struct ParamCase {
  const char* name;
  Bytes typeAndValue;                 // TYPE_INFO, then the value with its length
  uint32_t error;                     // 0: accepted
  std::optional<std::string> stored;  // what an accepted value stores
};

void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class StandinParams : public StandinTds, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(StandinParams, ValueIsStoredOrRefusedWithTheServersErrorAndTheConnectionGoesOn) {
  const ParamCase& c = GetParam();
  RawTdsClient client(server_->Port());
  ASSERT_TRUE(client.Login("tquser", "Pw!2024", "").loginAck);

  Answer a = client.Exchange(0x03, ExecuteSql(kSetProbe, c.typeAndValue));
  ASSERT_FALSE(a.doneStatus.empty());
  if (c.error == 0) {
    EXPECT_TRUE(a.errors.empty()) << a.errors[0];
    EXPECT_FALSE(a.doneStatus.back() & kDoneError);
    EXPECT_EQ(Probe(), c.stored);
  } else {
    EXPECT_EQ(a.errors, std::vector<uint32_t>{c.error});
    EXPECT_TRUE(a.doneStatus.back() & kDoneError);
    EXPECT_EQ(Probe(), "untouched") << "a refused request ran";
  }

  // The same connection serves the next request.
  Answer next = client.Exchange(0x03, ExecuteSql(kSetProbe, {0x26, 4, 4, 0x92, 0x10, 0, 0}));
  EXPECT_TRUE(next.errors.empty());
  EXPECT_EQ(Probe(), "4242");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandinParams,
    ::testing::Values(
        // intn: 1 (unsigned), 2, 4, 8 bytes, or none for NULL; the value has the declared size
        ParamCase{"intn1", {0x26, 1, 1, 0xFF}, 0, "255"}, ParamCase{"intn2", {0x26, 2, 2, 0xFE, 0xFF}, 0, "-2"},
        ParamCase{"intn4", {0x26, 4, 4, 0x2A, 0, 0, 0}, 0, "42"},
        ParamCase{"intn8", {0x26, 8, 8, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 0, "81985529216486895"},
        ParamCase{"intn_null", {0x26, 4, 0}, 0, std::nullopt},
        ParamCase{"intn16", {0x26, 16, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 8016, {}},
        ParamCase{"intn3", {0x26, 3, 3, 1, 2, 3}, 8016, {}}, ParamCase{"intn_size0", {0x26, 0, 0}, 8016, {}},
        ParamCase{"intn4_value2", {0x26, 4, 2, 1, 2}, 8016, {}},
        // moneyn: 4 or 8 bytes, the 8-byte form high half first
        ParamCase{"moneyn4", {0x6E, 4, 4, 0x2C, 0xCF, 0xFF, 0xFF}, 0, "-1.25"},
        ParamCase{"moneyn8", {0x6E, 8, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0x81, 0xFF, 0xFF}, 0, "-3.25"},
        ParamCase{"moneyn_null", {0x6E, 8, 0}, 0, std::nullopt}, ParamCase{"moneyn2", {0x6E, 2, 2, 1, 2}, 8016, {}},
        ParamCase{"moneyn16", {0x6E, 16, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 8016, {}},
        ParamCase{"moneyn8_value4", {0x6E, 8, 4, 1, 2, 3, 4}, 8016, {}},
        // datetimn: 4 (days, minutes) or 8 (days, 1/300 s) bytes, within the type's range
        ParamCase{"datetimn8", {0x6F, 8, 8, 0xEB, 0xB0, 0, 0, 0x5C, 0x8F, 0x32, 0}, 0, "2024-01-02 03:04:05.000"},
        ParamCase{"datetimn4", {0x6F, 4, 4, 0xEB, 0xB0, 0xB8, 0}, 0, "2024-01-02 03:04:00.000"},
        ParamCase{"datetimn_null", {0x6F, 8, 0}, 0, std::nullopt},
        ParamCase{"datetimn6", {0x6F, 6, 6, 1, 2, 3, 4, 5, 6}, 8016, {}},
        ParamCase{"datetimn16", {0x6F, 16, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 8016, {}},
        ParamCase{"datetimn8_value4", {0x6F, 8, 4, 0xEB, 0xB0, 0xB8, 0}, 8016, {}},
        ParamCase{"datetimn8_full_day", {0x6F, 8, 8, 0xEB, 0xB0, 0, 0, 0x00, 0x82, 0x8B, 0x01}, 8023, {}},
        ParamCase{"datetimn4_minute_1440", {0x6F, 4, 4, 0xEB, 0xB0, 0xA0, 0x05}, 8023, {}},
        // the other sized types the reader takes
        ParamCase{"fltn8", {0x6D, 8, 8, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 0, "1.5"},
        ParamCase{"fltn4", {0x6D, 4, 4, 0, 0, 0, 0xBF}, 0, "-0.5"}, ParamCase{"fltn2", {0x6D, 2, 2, 0, 0}, 8016, {}},
        ParamCase{"bitn1", {0x68, 1, 1, 1}, 0, "1"}, ParamCase{"bitn2", {0x68, 2, 2, 1, 0}, 8016, {}},
        ParamCase{"guid",
                  {0x24, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                  0,
                  "03020100-0504-0706-0809-0A0B0C0D0E0F"},
        ParamCase{"guid_value8", {0x24, 16, 8, 0, 1, 2, 3, 4, 5, 6, 7}, 8016, {}},
        ParamCase{"decimal", {0x6A, 17, 10, 2, 5, 1, 0x39, 0x30, 0, 0}, 0, "123.45"},
        ParamCase{"decimal_value3", {0x6A, 17, 10, 2, 3, 1, 0x39, 0x30}, 8016, {}},
        ParamCase{"decimal_scale_over_precision", {0x6A, 17, 4, 5, 5, 1, 0x39, 0x30, 0, 0}, 8023, {}},
        ParamCase{"date", {0x28, 3, 0x46, 0x46, 0x0B}, 0, "2024-01-02"},
        ParamCase{"date_value2", {0x28, 2, 0x46, 0x46}, 8016, {}},
        ParamCase{"time7", {0x29, 7, 5, 0x07, 0x17, 0x68, 0xB7, 0x19}, 0, "03:04:05.123"},
        ParamCase{"time_scale8", {0x29, 8, 5, 0x07, 0x17, 0x68, 0xB7, 0x19}, 8016, {}},
        ParamCase{"datetime2_3", {0x2A, 3, 7, 0x03, 0x89, 0xA8, 0x00, 0x46, 0x46, 0x0B}, 0, "2024-01-02 03:04:05.123"},
        ParamCase{"datetime2_3_value6", {0x2A, 3, 6, 0x03, 0x89, 0xA8, 0x46, 0x46, 0x0B}, 8016, {}},
        ParamCase{"nvarchar_odd", {0xE7, 20, 0, 0x12, 0x04, 0xD0, 0, 0, 3, 0, 0x41, 0, 0x42}, 8016, {}},
        ParamCase{"nvarchar_over_max", {0xE7, 2, 0, 0x12, 0x04, 0xD0, 0, 0, 4, 0, 0x41, 0, 0x42, 0}, 8016, {}},
        ParamCase{"varbinary_max_9000", {0xA5, 0x28, 0x23, 2, 0, 1, 2}, 8016, {}},
        // an unknown type, and a value cut short by the end of the message
        ParamCase{"unknown_type", {0x99, 4, 4, 1, 2, 3, 4}, 8009, {}},
        ParamCase{"message_ends_early", {0x26, 4, 4, 1, 2}, 4002, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
