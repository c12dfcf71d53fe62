// Where the Linux single-instance lock lives: a file named after the display in the user's own
// runtime folder, never in a folder somebody else could have planted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/linux/FlockSingleInstance.h"
#include "support/TempMachineRoot.h"

namespace fs = std::filesystem;

namespace {

TEST(SingleInstanceLockPath, NamedAfterTheDisplayInTheRuntimeFolder) {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(rt);
  EXPECT_EQ(tq::FlockSingleInstance::LockPath(":0"), std::string(rt) + "/tqmain-%3A0.lock");
  EXPECT_EQ(tq::FlockSingleInstance::LockPath("offscreen"), std::string(rt) + "/tqmain-offscreen.lock");
  EXPECT_NE(tq::FlockSingleInstance::LockPath(":0"), tq::FlockSingleInstance::LockPath(":1"));
}

// Without a runtime folder of the user's own, the lock goes into ~/.cache/tqsuite, made private.
// A folder or link somebody else planted there is never used, and nothing is made through it.
TEST(SingleInstanceLockPath, WithoutARuntimeFolderOnlyAPrivateFolderOfOurOwn) {
  const std::string savedRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  TempMachineRoot scratch;
  const fs::path home = scratch.root() / "home";
  const fs::path elsewhere = scratch.root() / "elsewhere";
  fs::create_directories(home);
  fs::create_directories(elsewhere);
  setenv("HOME", home.c_str(), 1);

  const fs::path shared = scratch.root() / "shared-runtime";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);  // a runtime folder anybody may write is not ours
  const fs::path folder = home / ".cache" / "tqsuite";
  EXPECT_EQ(tq::FlockSingleInstance::LockPath("wayland-0"), (folder / "tqmain-wayland-0.lock").string());
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(tq::FlockSingleInstance::LockPath(":0"), (folder / "tqmain-%3A0.lock").string());

  struct Plant {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Plant> plants = {
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, folder); }},
      {"a folder others may write",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::all);
       }},
      {"another user's folder",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         if (geteuid() == 0) {
           ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         }
       }},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    if (std::string(p.what) == "another user's folder" && geteuid() != 0) continue;
    fs::remove_all(folder);
    p.make();
    EXPECT_EQ(tq::FlockSingleInstance::LockPath(":0"), "");
    auto lock = tq::SingleInstance::Acquire(":0");
    ASSERT_TRUE(lock) << "the program still runs";
    EXPECT_FALSE(lock->Held());
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is made through a planted link";
  }
  fs::remove_all(folder);
  setenv("HOME", savedHome.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

}  // namespace
