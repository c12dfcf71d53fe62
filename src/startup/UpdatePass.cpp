#include "startup/UpdatePass.h"

#include "platform/PlatformServices.h"
#include "settings/Settings.h"
#include "startup/FetchComponent.h"

namespace tq {

void RegisterComponent(PlatformServices& services, std::string_view fileName) {
  if (services.registration) services.registration->Register(SystemDirectory(), fileName);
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
