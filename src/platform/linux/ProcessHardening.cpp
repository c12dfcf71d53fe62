/*
 * Hardens the process against memory inspection and checks whether the user can reach the
 * machine's key store and system folder, naming the group that owns the machine root when they
 * cannot.
 */
#include "platform/ProcessHardening.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/MachineRoot.h"

namespace tq {

void ProtectProcessMemory() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

std::optional<std::string> MissingSuiteGroup() {
  const std::string store = KeyStoreFile();
  const std::string system = MachineSystemFolder();
  // An existing store must be readable and writable; a missing one needs write and search rights
  // on the root so it can be created there.
  const bool storeOk = ::access(store.c_str(), F_OK) == 0 ? ::access(store.c_str(), R_OK | W_OK) == 0
                                                          : ::access(MachineRoot().c_str(), W_OK | X_OK) == 0;
  // A system folder that does not exist yet is no obstacle.
  const bool systemOk = ::access(system.c_str(), F_OK) != 0 || ::access(system.c_str(), R_OK | X_OK) == 0;
  if (storeOk && systemOk) return std::nullopt;
  struct stat st {};
  // When the root cannot be examined, the suite's default group name is reported.
  if (::stat(MachineRoot().c_str(), &st) != 0) return std::string("tqsuite");
  if (const struct group* g = ::getgrgid(st.st_gid)) return std::string(g->gr_name);
  // A group id with no group entry is reported as its number.
  return std::to_string(st.st_gid);
}

}  // namespace tq
