// The admin tools, run as the real binaries against a temporary machine root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

#include "platform/KeyStore.h"
#include "settings/ConnectionFile.h"
#include "settings/Settings.h"
#include "support/RunTool.h"
#include "support/TempMachineRoot.h"

namespace {

using namespace tq;

using tqtest::ToolRun;

// With asUid, the program runs as that user (and group), so that file modes apply to it.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
                int asUid = -1) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return tqtest::RunTool(argv, input, [asUid] {
    return asUid < 0 || (setgid(static_cast<gid_t>(asUid)) == 0 && setuid(static_cast<uid_t>(asUid)) == 0);
  });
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

const std::string kConnFile = TQCONNFILE_BIN;
const std::string kReg = TQREG_BIN;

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
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file holds the password";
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
  ASSERT_EQ(RunTool(kReg, {"add", "HKLM\\SOFTWARE\\골프", "/v", "서버\\SQL", "/d", "값", "/f"}).status, 0);
  auto korean = RegKey::Open("SOFTWARE\\\xb0\xf1\xc7\xc1");
  ASSERT_TRUE(korean);
  ASSERT_TRUE(korean->Query("\xbc\xad\xb9\xf6\\SQL"));
  EXPECT_EQ(korean->Query("\xbc\xad\xb9\xf6\\sql")->bytes, "\xb0\xaa");
  ToolRun k = RunTool(kReg, {"query", "HKLM\\SOFTWARE\\골프"});
  EXPECT_NE(k.out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\골프\n    서버\\SQL    REG_SZ    값"), std::string::npos)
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

// The administrator's layer: what root provisions there wins over the shared settings key, the
// update key is read from nowhere else, and a layer anybody else could have written is not read.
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
  std::filesystem::path PolicyFile() const { return root.root() / "policy.db"; }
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
  // The layer is a file of its own, world-readable and written by its owner only.
  struct stat st {};
  ASSERT_EQ(stat(PolicyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(StoredOrNone("REG_HTTPLOC"), "http://member.example/evil/") << "the shared key is left as it was";
}

TEST_F(AdministratorsLayer, ALayerOthersCouldWriteIsNotBelieved) {
  Member("REG_HTTPLOC", "http://member.example/evil/");
  Provision("REG_HTTPLOC", "http://server/tq/");
  Provision("REG_UPDATEKEY", "admin-key");
  const struct {
    const char* what;
    std::filesystem::perms mode;
    int owner;
  } cases[] = {
      {"group-writable", std::filesystem::perms(0664), -1},
      {"world-writable", std::filesystem::perms(0646), -1},
      {"owned by somebody else", std::filesystem::perms(0644), 65534},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::permissions(PolicyFile(), c.mode);
    if (c.owner >= 0) {
      ASSERT_EQ(chown(PolicyFile().c_str(), static_cast<uid_t>(c.owner), static_cast<gid_t>(-1)), 0);
    }
    // Neither the layer's value nor, in its place, the member's.
    EXPECT_EQ(ReadSetting(REG_HTTPLOC), "");
    EXPECT_EQ(ReadConfValue("REG_UPDATEKEY"), "");
    ASSERT_EQ(chown(PolicyFile().c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
    std::filesystem::permissions(PolicyFile(), std::filesystem::perms(0644));
    EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://server/tq/");
  }
}

TEST_F(AdministratorsLayer, OnlyTheAdministratorWritesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Provision("REG_HTTPLOC", "http://server/tq/");
  // The machine root is root's; the shared store and its journal belong to the group of the
  // member (nobody's own group stands for the suite's group here).
  std::filesystem::permissions(root.root(), std::filesystem::perms(0755));
  const auto store = root.root() / "registry.db";
  Member("REG_USERID", "x");
  for (const auto& f : {store, root.root() / "registry.db-journal"}) ASSERT_EQ(chown(f.c_str(), 0, 65534), 0);
  std::filesystem::permissions(store, std::filesystem::perms(0664));
  std::filesystem::permissions(root.root() / "registry.db-journal", std::filesystem::perms(0660));

  const ToolRun refused =
      RunTool(TQREG_BIN, {"add", "HKLM\\SOFTWARE\\Policies\\TQCONF", "/v", "REG_HTTPLOC", "/d", "http://evil/", "/f"},
              "", 65534);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("only the administrator (root) may change"), std::string::npos) << refused.err;
  const ToolRun deleted =
      RunTool(TQREG_BIN, {"delete", "HKLM\\SOFTWARE\\Policies\\TQCONF", "/v", "REG_HTTPLOC", "/f"}, "", 65534);
  EXPECT_EQ(deleted.status, 1);
  // The member's own key is still theirs to write.
  const ToolRun own =
      RunTool(TQREG_BIN, {"add", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_HTTPLOC", "/d", "http://evil/", "/f"}, "", 65534);
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://server/tq/");

  const ToolRun admin =
      RunTool(TQREG_BIN, {"add", "HKLM\\SOFTWARE\\Policies\\TQCONF", "/v", "REG_HTTPLOC", "/d", "http://new/", "/f"});
  EXPECT_EQ(admin.status, 0) << admin.err;
  EXPECT_EQ(ReadSetting(REG_HTTPLOC), "http://new/");
}

// A shared store is written only with the journal the set-up lays out: a writer never makes one
// of its own (root's would lock every member out of later writes), and says why it refused.
TEST(SharedStoreJournal, MissingOrWrongJournalRefusesWritesWithTheReason) {
  TempMachineRoot root;
  WriteSetting(REG_USERID, "before");
  const auto store = root.root() / "registry.db";
  const auto journal = root.root() / "registry.db-journal";
  std::filesystem::permissions(store, std::filesystem::perms(0664));  // shared with the group
  const struct {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"no journal", [&] { std::filesystem::remove(journal); }, "is missing: run tqsuite-setup"},
      {"a journal only its writer may write",
       [&] {
         std::ofstream(journal, std::ios::binary) << std::string(28, '\0');
         std::filesystem::permissions(journal, std::filesystem::perms(0644));
       },
       "wrong owner or mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    WriteSetting(REG_USERID, "after");
    EXPECT_EQ(ReadSetting(REG_USERID), "before") << "the write was refused";
    const ToolRun run = RunTool(TQREG_BIN, {"add", "HKLM\\SOFTWARE\\TQCONF", "/v", "REG_USERID", "/d", "x", "/f"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(ReadSetting(REG_USERID), "before");
    if (std::string(c.what) == "no journal") {
      EXPECT_FALSE(std::filesystem::exists(journal)) << "no journal was made";
    }
  }
  // Laid out as the set-up does, the writes land again.
  std::filesystem::permissions(journal, std::filesystem::perms(0660));
  WriteSetting(REG_USERID, "after");
  EXPECT_EQ(ReadSetting(REG_USERID), "after");
}

}  // namespace
