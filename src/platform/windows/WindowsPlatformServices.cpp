#include <windows.h>

#include <string>

#include "platform/MachineRoot.h"
#include "platform/PlatformServices.h"
#include "platform/windows/Wide.h"
#include "settings/Settings.h"

namespace tq {

namespace {

// The running executable's full path (a restart starts this file).
std::string RunningExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return win::Utf8(path);
    }
    path.resize(path.size() * 2);
  }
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
  // Downloads go to the program folder (%ProgramData%\<suite>\programs); the installed
  // executable's folder stays administrators'.
  services->programFolder = MachineProgramFolder();
  return services;
}

}  // namespace tq
