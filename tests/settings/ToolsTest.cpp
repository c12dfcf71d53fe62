// The admin tools, run as the real binaries against a temporary machine root: on Linux its key
// store, on Windows (under Wine) the registry, with Korean arguments passed as Windows passes them.
// (Their Linux store files are ToolsStoreFilesTest.cpp's.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// (after windows.h)
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "platform/ProvisionedFile.h"
#include "settings/ConnectionFile.h"
#include "settings/Settings.h"
#include "support/RunTool.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace tq;

using tqtest::ToolRun;

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return tqtest::RunTool(argv, input);
}

std::string StoredOrNone(std::string_view name) {
  auto key = RegKey::Open(kSettingsKey);
  auto v = key ? key->Query(name) : std::nullopt;
  return v ? v->bytes : "<none>";
}

std::string FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether text holds line, ASCII letters in any case (the registry keeps SOFTWARE as the system
// spelt it: "Software" under Wine).
bool HasIgnoringCase(std::string text, std::string line) {
  for (std::string* s : {&text, &line})
    for (char& c : *s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text.find(line) != std::string::npos;
}

// Only the administrators and the suite's users may read the connection file, and nobody else
// may change it.
void ExpectConnectionFileAccess(const std::filesystem::path& file) {
#ifdef _WIN32
  // (The DACL itself, Administrators and SYSTEM full control and Users read, is for a real Windows
  // machine to show: Wine keeps only what a Unix mode can say.)
  EXPECT_FALSE(OthersCouldChange(Utf8Path(file)));
#else
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file holds the password";
#endif
}

// A tool as built: on Windows its path is relative to this test's own folder, since the build
// tree's path on the Linux side means nothing to a Windows program.
std::string ToolPath(const char* built) {
#ifdef _WIN32
  wchar_t self[MAX_PATH + 1] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return Utf8Path((std::filesystem::path(self).parent_path() / NativePath(built)).lexically_normal());
#else
  return built;
#endif
}

const std::string kConnFile = ToolPath(TQCONNFILE_BIN);
const std::string kReg = ToolPath(TQREG_BIN);
const std::string kSign = ToolPath(TQSIGN_BIN);

// The same fields give the same file on Linux and on Windows: each platform's tool must write
// exactly the bytes the Linux tool wrote for them (kept here), with the built-in key and with an
// administrator's REG_CONNKEY.
TEST(TqConnFile, WritesTheSameBytesOnEveryPlatform) {
  const struct {
    const char* connKey;
    std::vector<std::string> args;
    std::string password;
    std::string bytes;
  } cases[] = {
      {nullptr,
       {"--server", "DBSRV01\\SQLEXPRESS", "--login", "tqapp", "--database", "TQSUITE"},
       "Tq!2024pw",
       R"tq(#yYJZhTm\nT6p4uCoYTPZx,}H1S7GZ,$0{0waf"BC~[130BFC8%4`Tt8KOy|pe>^)lJZCWPz/v'}xA!K_Lb9h].r~l0L2XyXJFPvU)2mNpH* &=1JU[3lNYC<)tq"
       "\r\n"},
      {"ADMIN KEY 7",
       {"--server", "10.0.0.5,1433", "--login", "sa", "--database", "GOLF", "--mode", "2"},
       "pw 2",
       R"tq(I[9M$&E69(p\orV#ian}iUS;h9cH$:{2[tRg]to/EU87r]1o\q2$> !T?neRiu2doA.LM2}m+bH#,,<!0L0Y=7e^%jWm%\lQLtPs kAuayM~NJuS=6z<@U,>J)tq"
       "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempMachineRoot root;
    if (c.connKey) {
      auto key = RegKey::Create(kSettingsKey);
      ASSERT_TRUE(key && key->Set(kConnKeyValue, kRegSz, c.connKey));
    }
    std::vector<std::string> args = {"write"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = RunTool(kConnFile, args, c.password + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto file = root.system() / std::string(kConnectionFileName);
    EXPECT_EQ(FileBytes(file), c.bytes);
    ExpectConnectionFileAccess(file);
    EXPECT_EQ(ReadConnectionField(LoginPassword), c.password);
  }
}

TEST(TqConnFile, RandomRecordsRoundTripOrAreRefusedByName) {
  TempMachineRoot root;
  const auto file = root.system() / std::string(kConnectionFileName);
  std::mt19937 rng(20240611);
  auto printable = [&](size_t maxLen) {
    std::string s(std::uniform_int_distribution<size_t>(0, maxLen)(rng), ' ');
    for (char& c : s) c = static_cast<char>(std::uniform_int_distribution<int>(32, 126)(rng));
    return s;
  };
  int written = 0, refused = 0;
  for (int round = 0; round < 60; ++round) {
    const std::string server = printable(30), login = printable(30), password = printable(30), db = printable(30);
    std::vector<std::string> args = {"write", "--server", server, "--login", login, "--database", db};
    std::string mode;
    if (round % 2) {
      mode = printable(1);
      if (mode.empty()) mode = "1";
      args.insert(args.end(), {"--mode", mode});
    }
    const std::string before = FileBytes(file);
    ToolRun r = RunTool(kConnFile, args, password + "\n");
    if (r.status != 0) {
      ++refused;
      // A refusal names the field and why; the previous file stays as it was.
      EXPECT_NE(r.err.find("refused: "), std::string::npos) << r.err;
      bool named = false;
      for (const char* label : {"--server", "--login", "password", "--database", "--mode"})
        named = named || r.err.find(std::string("refused: ") + label) != std::string::npos;
      EXPECT_TRUE(named) << r.err;
      EXPECT_EQ(FileBytes(file), before);
      continue;
    }
    ++written;
    EXPECT_EQ(ReadConnectionField(ServerName), server) << round;
    EXPECT_EQ(ReadConnectionField(LoginId), login) << round;
    EXPECT_EQ(ReadConnectionField(LoginPassword), password) << round;
    EXPECT_EQ(ReadConnectionField(DatabaseName), db) << round;
    if (!mode.empty()) {
      EXPECT_EQ(ReadConnectionField(ModeFlag), mode) << round;
    }
    EXPECT_EQ(ReadConnectionField(ModeFlag).size(), 1u);
    ExpectConnectionFileAccess(file);
    // One line, the scramble: the password is not in it.
    const std::string bytes = FileBytes(file);
    EXPECT_EQ(bytes.find('\n'), bytes.size() - 1);
    if (password.size() >= 4) {
      EXPECT_EQ(bytes.find(password), std::string::npos);
    }
  }
  EXPECT_GT(written, 40) << "refused " << refused;
}

TEST(TqConnFile, RefusesWhatCannotReadBack) {
  TempMachineRoot root;
  struct Case {
    std::vector<std::string> args;
    std::string password;
    std::string named;
  };
  const Case cases[] = {
      {{"--server", std::string(31, 's'), "--login", "l", "--database", "d"}, "S3cr3t", "--server is longer than 30"},
      {{"--server", "s", "--login", " l", "--database", "d"}, "S3cr3t", "--login begins or ends with a space"},
      {{"--server", "s", "--login", "l", "--database", "데이터"}, "S3cr3t", "--database holds a character"},
      {{"--server", "s", "--login", "l", "--database", "d"}, "p\tw", "password holds a character"},
      {{"--server", "s", "--login", "l", "--database", "d", "--mode", "12"}, "S3cr3t", "--mode must be exactly one"},
      {{"--server", "s", "--login", "l", "--database", "d", "--password", "S3cr3t"},
       "",
       "never given on the command line"},
      {{"--server", "s", "--login", "l"}, "S3cr3t", "--database are needed"},
      {{"--server", "s", "--login", "l", "--password=S3cr3t", "--database", "d"},
       "",
       "never given on the command line"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"write"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = RunTool(kConnFile, args, c.password + "\n");
    EXPECT_NE(r.status, 0) << c.named;
    EXPECT_EQ(r.err.find("S3cr3t"), std::string::npos) << "a password is never echoed: " << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(root.system() / std::string(kConnectionFileName))) << c.named;
  }
}

TEST(TqConnFile, NoPasswordLineIsRefused) {
  TempMachineRoot root;
  ToolRun r = RunTool(kConnFile, {"write", "--server", "s", "--login", "l", "--database", "d"}, "");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no password was read"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(root.system() / std::string(kConnectionFileName)));
  // An empty line is an empty password.
  ASSERT_EQ(RunTool(kConnFile, {"write", "--server", "s", "--login", "l", "--database", "d"}, "\n").status, 0);
  EXPECT_EQ(ReadConnectionField(LoginPassword), "");
  EXPECT_EQ(ReadConnectionField(DatabaseName), "d");
}

TEST(TqConnFile, ReadMasksThePassword) {
  TempMachineRoot root;
  ToolRun missing = RunTool(kConnFile, {"read"});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("cannot open the connection file"), std::string::npos) << missing.err;

  ToolRun w = RunTool(kConnFile, {"write", "--server", "HOST\\SQLEXPRESS", "--login", "sa", "--database", "GOLF"},
                      "Secret pw\n");
  ASSERT_EQ(w.status, 0) << w.err;
  ToolRun masked = RunTool(kConnFile, {"read"});
  EXPECT_EQ(masked.status, 0);
  EXPECT_NE(masked.out.find("ServerName:   HOST\\SQLEXPRESS\n"), std::string::npos) << masked.out;
  EXPECT_NE(masked.out.find("LoginId:      sa\n"), std::string::npos) << masked.out;
  EXPECT_NE(masked.out.find("DatabaseName: GOLF\n"), std::string::npos) << masked.out;
  EXPECT_EQ(masked.out.find("Secret"), std::string::npos) << masked.out;
  ToolRun shown = RunTool(kConnFile, {"read", "--show-password"});
  EXPECT_NE(shown.out.find("LoginPassword:Secret pw\n"), std::string::npos) << shown.out;
}

TEST(TqReg, AddQueryDeleteAsTheProgramStores) {
  TempMachineRoot root;
  ToolRun add = RunTool(kReg, {"add", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_APPLOC", "/d", "\\\\srv\\홍길동", "/f"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(RegKey::Open(kSettingsKey)->Query("REG_APPLOC")->bytes, "\\\\srv\\\xc8\xab\xb1\xe6\xb5\xbf");
  EXPECT_EQ(ReadSetting(REG_APPLOC), "\\\\srv\\홍길동");

  WriteSetting(REG_USERNAME, "김철수");
  ToolRun q = RunTool(kReg, {"query", "hklm\\software\\tqconf", "/v", "reg_username"});
  EXPECT_EQ(q.status, 0);
  EXPECT_NE(q.out.find("REG_USERNAME    REG_SZ    김철수"), std::string::npos) << q.out;

  // Key paths and value names go into the store in CP949 too, as the program writes them.
  ASSERT_EQ(RunTool(kReg, {"add", "HKLM\\SOFTWARE\\tqtest\\골프", "/v", "서버\\SQL", "/d", "값", "/f"}).status, 0);
  auto korean = RegKey::Open("SOFTWARE\\tqtest\\\xb0\xf1\xc7\xc1");
  ASSERT_TRUE(korean);
  ASSERT_TRUE(korean->Query("\xbc\xad\xb9\xf6\\SQL"));
  EXPECT_EQ(korean->Query("\xbc\xad\xb9\xf6\\sql")->bytes, "\xb0\xaa");
  ToolRun k = RunTool(kReg, {"query", "HKLM\\SOFTWARE\\tqtest\\골프"});
  EXPECT_TRUE(HasIgnoringCase(k.out, "HKEY_LOCAL_MACHINE\\SOFTWARE\\tqtest\\골프\n    서버\\SQL    REG_SZ    값"))
      << k.out;

  // Without /f an existing value is not overwritten and nothing is deleted (no terminal to ask).
  EXPECT_NE(RunTool(kReg, {"add", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_APPLOC", "/d", "x"}).status, 0);
  EXPECT_EQ(ReadSetting(REG_APPLOC), "\\\\srv\\홍길동");
  EXPECT_NE(RunTool(kReg, {"delete", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_APPLOC"}).status, 0);
  EXPECT_EQ(RunTool(kReg, {"delete", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_APPLOC", "/f"}).status, 0);
  EXPECT_EQ(ReadSetting(REG_APPLOC), "");
  EXPECT_EQ(ReadSetting(REG_USERNAME), "김철수");

  ToolRun missing = RunTool(kReg, {"query", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_APPLOC"});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("unable to find"), std::string::npos);
  EXPECT_EQ(RunTool(kReg, {"delete", "HKLM\\SOFTWARE\\TQCONF", "/f"}).status, 0);
  EXPECT_FALSE(RegKey::Open(kSettingsKey));
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"query", "HKCU\\SOFTWARE"},
                                             {"add", "HKLM\\X", "/v"},
                                             {"frob", "HKLM\\X"},
                                             {"add", "HKLM\\X", "/v", "n", "/t", "REG_DWORD", "/d", "many", "/f"}}) {
    ToolRun r = RunTool(kReg, bad);
    EXPECT_NE(r.status, 0) << bad[0];
    EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
  }
}

// The administrator's layer: what the administrator provisions there wins over the shared settings
// key, and the update key is read from nowhere else.
class AdministratorsLayer : public ::testing::Test {
 protected:
  void Provision(std::string_view name, std::string_view value) {
    auto key = RegKey::Create(kPolicyKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->Set(name, kRegSz, value));
  }
  void Member(std::string_view name, std::string_view value) {
    auto key = RegKey::Create(kSettingsKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->Set(name, kRegSz, value));
  }
  TempMachineRoot root;
};

TEST_F(AdministratorsLayer, ProvisionedValuesComeFromItFirst) {
  Member("REG_HTTPLOC", "http://member.example/evil/");
  Member("REG_APPLOC", "/tmp/member");
  Member("REG_CONNKEY", "MEMBERKEY");
  Member("REG_UPDATEKEY", "member-key");
  Member("REG_USERID", "hong");
  // Before the administrator provisions anything, the shared key serves (machines set up before
  // the layer existed keep working) -- except for the update key.
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://member.example/evil/");
  EXPECT_EQ(ReadConfValue("REG_CONNKEY"), "MEMBERKEY");
  EXPECT_EQ(ReadConfValue("REG_UPDATEKEY"), "");

  Provision("REG_HTTPLOC", "http://server/tq/");
  Provision("REG_APPLOC", "/opt/tqsuite");
  Provision("REG_CONNKEY", "ADMINKEY");
  Provision("REG_UPDATEKEY", "admin-key");
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://server/tq/");
  EXPECT_EQ(ReadSetting(REG_APPLOC), "/opt/tqsuite");
  EXPECT_EQ(ReadConfValue("reg_connkey"), "ADMINKEY");
  EXPECT_EQ(ReadConfValue("REG_UPDATEKEY"), "admin-key");
  EXPECT_EQ(ReadSetting(REG_USERID), "hong") << "what the system writes stays in the shared key";
  EXPECT_EQ(StoredOrNone("REG_HTTPLOC"), "http://member.example/evil/") << "the shared key is left as it was";
}

// Whether anybody but this user (and the system and the administrators) may read the file.
bool OthersMayRead(const std::filesystem::path& file) {
#ifdef _WIN32
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS)
    return true;
  bool others = dacl == nullptr;
  BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
  DWORD n1 = sizeof system, n2 = sizeof admins;
  ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &n1);
  ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n2);
  HANDLE token = nullptr;
  BYTE user[512];
  DWORD size = 0;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  ::GetTokenInformation(token, TokenUser, user, sizeof user, &size);
  ::CloseHandle(token);
  PSID me = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ::GetAce(dacl, i, &ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) == 0)
      continue;
    PSID sid = &allowed->SidStart;
    if (!::EqualSid(sid, system) && !::EqualSid(sid, admins) && !::EqualSid(sid, me)) others = true;
  }
  ::LocalFree(sd);
  return others;
#else
  struct stat st {};
  return stat(file.c_str(), &st) != 0 || (st.st_mode & 077) != 0;
#endif
}

// Keys, signatures and checks with Korean file names: the secret key readable by its maker only,
// never overwritten, and a signature that holds only for the file it was made for.
TEST(TqSign, KeyPairSignAndVerifyUnderKoreanNames) {
  TempMachineRoot root;
  const std::filesystem::path dir = root.root() / NativePath("서명 키");
  std::filesystem::create_directories(dir);
  const std::string pub = Utf8Path(dir / "update.pub"), sec = Utf8Path(dir / "update.key");
  const std::filesystem::path program = dir / NativePath("관리프로그램.exe");
  std::ofstream(program, std::ios::binary) << "MZ program bytes";

  const ToolRun keygen = RunTool(kSign, {"keygen", pub, sec});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  const std::string secret = FileBytes(NativePath(sec));
  ASSERT_FALSE(secret.empty());
  EXPECT_FALSE(OthersMayRead(NativePath(sec))) << "the secret key is its maker's alone";
  EXPECT_NE(RunTool(kSign, {"keygen", pub, sec}).status, 0) << "an existing key is never overwritten";
  EXPECT_EQ(FileBytes(NativePath(sec)), secret);

  const ToolRun sign = RunTool(kSign, {"sign", sec, Utf8Path(program)});
  ASSERT_EQ(sign.status, 0) << sign.err;
  ASSERT_TRUE(std::filesystem::exists(dir / NativePath("관리프로그램.exe.minisig")));
  const ToolRun verify = RunTool(kSign, {"verify", pub, Utf8Path(program)});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_NE(verify.out.find("signature good (file:관리프로그램.exe, timestamp:"), std::string::npos) << verify.out;

  std::ofstream(program, std::ios::binary | std::ios::app) << "changed";
  const ToolRun changed = RunTool(kSign, {"verify", pub, Utf8Path(program)});
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.err.find("signature does not match"), std::string::npos) << changed.err;
}

}  // namespace
