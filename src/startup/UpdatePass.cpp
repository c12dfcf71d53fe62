#include "startup/UpdatePass.h"

#include <filesystem>
#include <system_error>

#include "platform/PlatformServices.h"
#include "settings/Settings.h"
#include "startup/FetchComponent.h"

namespace tq {
namespace {

bool IsExecutableFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  return (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
         fs::perms::none;
}

}  // namespace

void RegisterComponent(PlatformServices& services, std::string_view fileName) {
  const std::string systemFolder = SystemDirectory();
  const std::string tool = systemFolder + "/regsvr32";
  if (!IsExecutableFile(tool)) return;
  services.launcher->Start({tool, "/s", systemFolder + "/" + std::string(fileName)}, WindowStyle::Minimized);
}

bool RunUpdatePass(PlatformServices& services, const std::function<void(int)>& progress) {
  bool changed = false;
  if (ReadSetting(REG_HTTPLOC).empty()) return changed;

  RegisterComponent(services, kDownloaderFile);
  progress(1);
  int step = 1;
  for (std::string_view component : kComponentFiles) {
    if (FetchComponent(services, component, 1, false, "")) changed = true;
    // Registered whatever the fetch returned.
    RegisterComponent(services, component);
    progress(++step);
  }
  // A new picture never leads to a restart.
  FetchComponent(services, kStartupPicture, 0, false, "");
  progress(5);
  return changed;
}

}  // namespace tq
