// The services gathered for the program's main, the same on every platform: each factory is the
// platform's own, and the downloader checks signatures with the update key the settings hold.
#include "platform/PlatformServices.h"

#include "platform/MachineRoot.h"
#include "platform/common/RunningExecutable.h"
#include "settings/Settings.h"

namespace tq {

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
  // Downloads go to the machine's program folder; the installed executable's folder stays the
  // administrators'.
  services->programFolder = MachineProgramFolder();
  return services;
}

}  // namespace tq
