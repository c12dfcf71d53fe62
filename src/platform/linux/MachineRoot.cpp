#include "platform/MachineRoot.h"

#include <cstdlib>

namespace tq {

namespace {
constexpr const char* kDefaultMachineRoot = "/var/lib/tqsuite";
}

std::string MachineRoot() {
  // Read on every call: tests and tools point the process at another root while it runs.
  const char* env = std::getenv("TQ_MACHINE_ROOT");
  std::string root = (env && *env) ? env : kDefaultMachineRoot;
  // "/srv/root/" and "/srv/root" are the same machine; keep "/" itself intact.
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string MachineSystemFolder() {
  std::string root = MachineRoot();
  return (root == "/" ? std::string() : root) + "/system";
}

std::string KeyStoreFile() {
  std::string root = MachineRoot();
  return (root == "/" ? std::string() : root) + "/registry.db";
}

std::string PolicyStoreFile() {
  std::string root = MachineRoot();
  return (root == "/" ? std::string() : root) + "/policy.db";
}

std::string MachineProgramFolder() {
  std::string root = MachineRoot();
  return (root == "/" ? std::string() : root) + "/programs";
}

}  // namespace tq
