#pragma once
#include <string>

namespace tq {

// The machine root stands in for what Windows keeps machine-wide: the key store (the registry's
// HKEY_LOCAL_MACHINE) and the system folder. It is TQ_MACHINE_ROOT when that is set and not
// empty, else /var/lib/tqsuite. This variable is the platform layer's only input from the
// environment; it is read on every call, so nothing about it is cached.
//
// On Windows the key store is always the registry (HKEY_LOCAL_MACHINE, 32-bit view) and
// TQ_MACHINE_ROOT redirects only the folders (<root>\system, <root>\programs). Without it the
// machine root is %ProgramData%\TQSUITE, the system folder the 32-bit system folder, and
// KeyStoreFile / PolicyStoreFile name the registry keys for messages.
std::string MachineRoot();

// <machine root>/system: the folder SystemDirectory() answers.
std::string MachineSystemFolder();

// <machine root>/registry.db: the key store's file.
std::string KeyStoreFile();

// <machine root>/policy.db: the administrator's layer of the key store (the key path
// "SOFTWARE\Policies" and below), a second store file only root may write.
std::string PolicyStoreFile();

// <machine root>/programs: the program folder, where the start-up picture and the suite's
// programs are downloaded and started from (never beside the installed executable).
std::string MachineProgramFolder();

}  // namespace tq
