#include <filesystem>
#include <system_error>

#include "platform/MachineRoot.h"
#include "platform/PlatformServices.h"
#include "settings/Settings.h"

namespace tq {

namespace {

// The running executable, as the kernel names it.
std::string RunningExecutable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace

std::unique_ptr<PlatformServices> MakePlatformServices() {
  auto services = std::make_unique<PlatformServices>();
  services->launcher = MakeProcessLauncher();
  DownloaderOptions options;
  options.updateKey = [] { return ReadUpdateKey(); };
  services->downloaders = MakeDownloaderFactory(std::move(options));
  services->processes = MakeProcessTable();
  services->windows = MakeWindowActivator();
  services->printers = MakePrinterList();
  services->registration = MakeComponentRegistration();
  services->browser = MakeWebBrowser();
  services->executablePath = RunningExecutable();
  // Downloads go to the machine root's program folder; the installed executable's folder stays
  // read-only.
  services->programFolder = MachineProgramFolder();
  return services;
}

}  // namespace tq
