#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/PlatformServices.h"
#include "platform/linux/CupsPrinters.h"
#include "platform/linux/CurlDownloader.h"
#include "platform/linux/PosixLauncher.h"
#include "platform/linux/ProcProcessTable.h"
#include "platform/linux/X11WindowActivator.h"

namespace tq {

namespace {

// The running executable, as the kernel names it.
std::string RunningExecutable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace

std::unique_ptr<PlatformServices> MakeLinuxPlatformServices() {
  auto services = std::make_unique<PlatformServices>();
  services->launcher = MakePosixLauncher();
  services->downloaders = MakeCurlDownloaderFactory();
  services->processes = MakeProcProcessTable();
  services->windows = MakeX11WindowActivator();
  services->printers = MakeCupsPrinterList();
  services->executablePath = RunningExecutable();
  services->programFolder = std::filesystem::path(services->executablePath).parent_path().string();
  return services;
}

}  // namespace tq
