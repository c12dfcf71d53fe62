#pragma once
// A group standing in for the suite's group with two members of it, under names of their own for
// this run, removed again when the object goes (also when a test failed). Needs root.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

class TestAccounts {
 public:
  struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;  // the user's own primary group
  };

  explicit TestAccounts(const std::string& prefix) {
    std::random_device rd;
    const std::string tag = std::to_string(getpid()) + "x" + std::to_string(rd() % 100000);
    group_ = prefix + "g" + tag;
    ok_ = Admin({"/usr/sbin/groupadd", group_}) == 0;
    made_.push_back({"/usr/sbin/groupdel", group_});
    for (int i = 0; i < 2; ++i) {
      Account a;
      a.name = prefix + (i == 0 ? "a" : "b") + tag;
      ok_ = ok_ && Admin({"/usr/sbin/useradd", "-M", "-U", "-s", "/usr/sbin/nologin", "-G", group_, a.name}) == 0;
      // Undone in reverse: the user goes before its own group (which may go with it).
      made_.push_back({"/usr/sbin/groupdel", a.name});
      made_.push_back({"/usr/sbin/userdel", a.name});
      if (const passwd* pw = ok_ ? getpwnam(a.name.c_str()) : nullptr) {
        a.uid = pw->pw_uid;
        a.gid = pw->pw_gid;
      } else {
        ok_ = false;
      }
      members_.push_back(a);
    }
    if (const struct group* g = ok_ ? getgrnam(group_.c_str()) : nullptr) groupId_ = g->gr_gid;
  }
  ~TestAccounts() {
    // Users before groups; a user's own group may already have gone with the user.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) Run(*it, true);
  }
  TestAccounts(const TestAccounts&) = delete;
  TestAccounts& operator=(const TestAccounts&) = delete;

  bool ok() const { return ok_; }
  gid_t groupId() const { return groupId_; }
  const Account& member(int i) const { return members_.at(static_cast<size_t>(i)); }

  // Takes on the account's identity with its groups, as a login does. Only in a child process.
  static bool Become(const Account& who) {
    return initgroups(who.name.c_str(), who.gid) == 0 && setgid(who.gid) == 0 && setuid(who.uid) == 0;
  }

 private:
  static int Run(const std::vector<std::string>& argv, bool quiet = false) {
    pid_t pid = fork();
    if (pid == 0) {
      if (quiet) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // user/groupadd and -del refuse to run while another program holds the account files' locks:
  // they are tried again for a while.
  static int Admin(const std::vector<std::string>& argv) {
    for (int attempt = 0;; ++attempt) {
      const int rc = Run(argv);
      if (rc == 0 || attempt == 20) return rc;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  bool ok_ = false;
  std::string group_;
  gid_t groupId_ = 0;
  std::vector<Account> members_;
  std::vector<std::vector<std::string>> made_;
};
