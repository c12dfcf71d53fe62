// The tools against the Linux key store's files: the administrator's layer is a store file of its
// own (policy.db) that is believed only while nobody else could have written it and that only root
// writes; the shared store is written only through the journal the set-up lays out. (What both
// platforms share is in ToolsTest.cpp.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/KeyStore.h"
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

TEST_F(AdministratorsLayer, ItsFileIsWorldReadableAndWrittenByItsOwnerOnly) {
  Provision("REG_HTTPLOC", "http://server/tq/");
  struct stat st {};
  ASSERT_EQ(stat(PolicyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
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
